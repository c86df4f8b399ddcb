#!/usr/bin/env python3
"""Packs the stand-in application into the payload that the setup carries.

The stand-in is padded with deterministic filler to the application's real size (a
program runs unchanged with data appended after its image), compressed with the brotli
command at quality 11 and a 24-bit window, and written out with both SHA-256 digests.
Quality 11 on 32 MB takes a minute or more, so the result is cached by content: the
digest of the stand-in and every parameter of the filler and the compression.

  pack.py payload --standin FILE --brotli PROG --cache DIR --out DIR
      writes DIR/payload.br and DIR/payload_constants.cpp
  pack.py sample --brotli PROG --out DIR
      writes DIR/sample.bin and DIR/sample.br, a small stream for the tests

Outputs are only rewritten when their content changes, so an unchanged result does not
make the build link again.
"""

import argparse
import hashlib
import json
import os
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

# Bump when the padded file's layout or the filler's generator changes.
FORMAT = 1

DATA_SIZE = 32_462_848
QUALITY = 11
LGWIN = 24

# The filler is a run of 64 KiB blocks, each made of pseudo-random bytes (which do not
# compress), words of a made-up vocabulary (which compress about 3:1) and little-endian
# records (which compress about 10:1), in proportions chosen so that the whole payload
# compresses to about 9.15 MB, as the real application does. Decoding and hashing times
# are then representative of the real thing.
BLOCK = 65536
RANDOM_PER_BLOCK = 5625
TEXT_PER_BLOCK = 32768
VOCABULARY = 4096
SEED = b"zarvo stand-in filler"

SAMPLE_SIZE = 1_234_567


def shake(label: bytes, n: int) -> bytes:
    return hashlib.shake_256(SEED + b"/" + label).digest(n)


def vocabulary() -> list:
    raw = shake(b"vocabulary", VOCABULARY * 16)
    words = []
    for i in range(VOCABULARY):
        entry = raw[i * 16:(i + 1) * 16]
        length = 2 + entry[0] % 9
        words.append(bytes(0x61 + c % 26 for c in entry[1:1 + length]))
    return words


def text(n: int, label: bytes) -> bytes:
    words = vocabulary()
    picks = memoryview(shake(label, n // 2 + 16)).cast("H")
    out = b" ".join(words[i % VOCABULARY] for i in picks)
    assert len(out) >= n
    return out[:n]


def records(n: int, first: int) -> bytes:
    count = n // 16 + 1
    out = b"".join(struct.pack("<II8s", first + i, (first + i) * 40 + 7, b"record") for i in range(count))
    return out[:n]


def filler(n: int, label: bytes) -> bytes:
    blocks = n // BLOCK + 1
    rnd = shake(label + b"/random", blocks * RANDOM_PER_BLOCK)
    txt = text(blocks * TEXT_PER_BLOCK, label + b"/text")
    out = bytearray()
    for i in range(blocks):
        out += rnd[i * RANDOM_PER_BLOCK:(i + 1) * RANDOM_PER_BLOCK]
        out += txt[i * TEXT_PER_BLOCK:(i + 1) * TEXT_PER_BLOCK]
        out += records(BLOCK - RANDOM_PER_BLOCK - TEXT_PER_BLOCK, i * BLOCK)
    return bytes(out[:n])


def window_bits(stream: bytes) -> int:
    """The window size that a Brotli stream header declares (RFC 7932, section 9.1)."""
    if not stream:
        raise ValueError("empty stream")
    b = stream[0]
    if b & 1 == 0:
        return 16
    n = (b >> 1) & 7
    if n:
        return 17 + n
    m = (b >> 4) & 7
    if m == 1:
        raise ValueError("large-window stream")
    return 17 if m == 0 else 8 + m


def sha256(data: bytes) -> str:
    return hashlib.sha256(data).hexdigest()


def compress(brotli: str, data: bytes, quality: int, lgwin: int) -> bytes:
    """Compresses with the brotli command and proves the stream decodes back to `data`."""
    with tempfile.TemporaryDirectory(prefix="zarvo-pack-") as tmp:
        src = Path(tmp) / "data"
        dst = Path(tmp) / "data.br"
        src.write_bytes(data)
        subprocess.run([brotli, "-f", "-q", str(quality), "-w", str(lgwin), "-o", str(dst), str(src)], check=True)
        stream = dst.read_bytes()
        back = subprocess.run([brotli, "-d", "-c", str(dst)], check=True, stdout=subprocess.PIPE).stdout
    if back != data:
        raise SystemExit("brotli did not give back the packed data")
    if window_bits(stream) != lgwin:
        raise SystemExit(f"the stream declares a {window_bits(stream)}-bit window, not {lgwin}")
    return stream


def write_if_changed(path: Path, data: bytes) -> None:
    if path.exists() and path.stat().st_size == len(data) and path.read_bytes() == data:
        return
    write_atomically(path, data)


def write_atomically(path: Path, data: bytes) -> None:
    # Several build folders share the cache and may pack at the same time; a reader must
    # never see half a file.
    path.parent.mkdir(parents=True, exist_ok=True)
    fd, tmp = tempfile.mkstemp(dir=path.parent, prefix=path.name + ".tmp-")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.chmod(tmp, 0o644)
        os.replace(tmp, path)
    except BaseException:
        os.unlink(tmp)
        raise


def cache_key(standin: bytes) -> str:
    params = {
        "format": FORMAT,
        "size": DATA_SIZE,
        "quality": QUALITY,
        "lgwin": LGWIN,
        "filler": [BLOCK, RANDOM_PER_BLOCK, TEXT_PER_BLOCK, VOCABULARY, SEED.decode()],
        "standin": sha256(standin),
    }
    return sha256(json.dumps(params, sort_keys=True).encode())


def load_cached(cache: Path, key: str):
    """The cached stream and its facts, or None when absent or damaged."""
    try:
        facts = json.loads((cache / f"{key}.json").read_text())
        stream = (cache / f"{key}.br").read_bytes()
    except (OSError, ValueError):
        return None
    if sha256(stream) != facts.get("stream_sha256") or window_bits(stream) != LGWIN:
        return None
    return stream, facts


def pack(standin: bytes, brotli: str, cache: Path):
    key = cache_key(standin)
    cached = load_cached(cache, key)
    if cached:
        return cached
    if len(standin) > DATA_SIZE:
        raise SystemExit(f"the stand-in has {len(standin)} bytes, more than the payload's {DATA_SIZE}")
    data = standin + filler(DATA_SIZE - len(standin), b"payload")
    assert len(data) == DATA_SIZE
    print(f"pack.py: compressing {DATA_SIZE} bytes at quality {QUALITY}; the result is cached", flush=True)
    stream = compress(brotli, data, QUALITY, LGWIN)
    facts = {"stream_sha256": sha256(stream), "data_sha256": sha256(data), "data_size": len(data)}
    write_atomically(cache / f"{key}.br", stream)
    write_atomically(cache / f"{key}.json", json.dumps(facts, indent=1).encode())
    return stream, facts


def constants_source(facts) -> bytes:
    return f"""// Generated by setup/payload/pack.py: the digests and unpacked size that belong to
// the embedded payload stream. Do not edit.
#include <cstdint>

extern "C" {{
extern const char zarvo_payload_stream_sha256[] = "{facts["stream_sha256"]}";
extern const char zarvo_payload_data_sha256[] = "{facts["data_sha256"]}";
extern const std::uint64_t zarvo_payload_data_size = {facts["data_size"]}u;
}}
""".encode()


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("payload")
    p.add_argument("--standin", type=Path, required=True)
    p.add_argument("--brotli", required=True)
    p.add_argument("--cache", type=Path, required=True)
    p.add_argument("--out", type=Path, required=True)
    s = sub.add_parser("sample")
    s.add_argument("--brotli", required=True)
    s.add_argument("--out", type=Path, required=True)
    args = parser.parse_args()

    if args.command == "payload":
        stream, facts = pack(args.standin.read_bytes(), args.brotli, args.cache)
        write_if_changed(args.out / "payload.br", stream)
        write_if_changed(args.out / "payload_constants.cpp", constants_source(facts))
    else:
        data = filler(SAMPLE_SIZE, b"sample")
        write_if_changed(args.out / "sample.bin", data)
        write_if_changed(args.out / "sample.br", compress(args.brotli, data, 9, 20))
    return 0


if __name__ == "__main__":
    sys.exit(main())
