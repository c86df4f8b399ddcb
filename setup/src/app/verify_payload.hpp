#pragma once
// The "--verify-payload" run: checks the embedded payload without touching the disk.

namespace zarvo {

// Verifies the compressed stream and its unpacked output against their digests and
// prints one console line. Returns the exit code: 0 when intact, else the failure's.
int run_verify_payload();

}  // namespace zarvo
