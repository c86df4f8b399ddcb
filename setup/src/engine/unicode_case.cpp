/*
 * Lower-cases UTF-8 text by decoding it into code points, then mapping each one. ASCII is folded
 * directly; a capital sigma is checked against its neighbours for the final form; characters with
 * a multi-character lower case come from an expansion table searched in order; all others go
 * through a sorted table of runs found by binary search. All tables come from the included table
 * file.
 */
#include "engine/unicode_case.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "os/text.hpp"

namespace zarvo {
namespace {

// Maps first..last by adding delta; step 2 serves alternating upper and lower pairs.
struct LowerRun {
    char32_t first;
    char32_t last;
    std::int32_t delta;
    std::uint8_t step;  // 1: every code point of the run maps; 2: every second one
};

struct LowerExpansion {
    char32_t cp;
    char32_t lower[3];
    std::uint8_t count;
};

struct CodeRange {
    char32_t first;
    char32_t last;
};

#include "engine/unicode_case_table.inc"

constexpr char32_t kCapitalSigma = 0x03A3;
constexpr char32_t kFinalSigma = 0x03C2;

bool in_ranges(const CodeRange* begin, const CodeRange* end, char32_t cp) {
    // upper_bound finds the first range starting after cp; only the one before it can hold cp.
    // Ranges must be sorted by first and must not overlap.
    auto it = std::upper_bound(begin, end, cp, [](char32_t c, const CodeRange& r) { return c < r.first; });
    return it != begin && cp <= std::prev(it)->last;
}

bool is_case_ignorable(char32_t cp) {
    return in_ranges(std::begin(kCaseIgnorable), std::end(kCaseIgnorable), cp);
}

bool is_cased(char32_t cp) { return in_ranges(std::begin(kCased), std::end(kCased), cp); }

const LowerExpansion* find_expansion(char32_t cp) {
    for (const auto& e : kLowerExpansions) {
        if (e.cp == cp) return &e;
    }
    return nullptr;
}

char32_t lower_single(char32_t cp) {
    const auto* begin = std::begin(kLowerRuns);
    const auto* end = std::end(kLowerRuns);
    auto it = std::upper_bound(begin, end, cp, [](char32_t c, const LowerRun& r) { return c < r.first; });
    if (it == begin) return cp;
    const LowerRun& run = *std::prev(it);
    // A run starting at 0x100 with step 2 maps 0x100 and 0x102 but leaves 0x101 as it is.
    if (cp > run.last || (cp - run.first) % run.step != 0) return cp;
    return static_cast<char32_t>(static_cast<std::int32_t>(cp) + run.delta);
}

// A capital sigma is final when a cased letter comes before it and none after it,
// skipping case-ignorable characters (apostrophes, combining marks) on both sides.
bool is_final_sigma(const std::vector<char32_t>& cps, std::size_t i) {
    std::size_t j = i;
    while (j > 0 && is_case_ignorable(cps[j - 1])) --j;
    // A sigma with nothing cased before it, such as "Σ" alone, is not final.
    if (j == 0 || !is_cased(cps[j - 1])) return false;
    std::size_t k = i + 1;
    while (k < cps.size() && is_case_ignorable(cps[k])) ++k;
    // The end of the text, or a character that is not cased, ends the word: in "ΟΔΟΣ" the last Σ
    // is final.
    return k == cps.size() || !is_cased(cps[k]);
}

}  // namespace

std::string unicode_lower(std::string_view utf8) {
    std::vector<char32_t> cps;
    cps.reserve(utf8.size());
    // next_code_point advances pos itself.
    for (std::size_t pos = 0; pos < utf8.size();) cps.push_back(text::next_code_point(utf8, pos));

    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < cps.size(); ++i) {
        char32_t cp = cps[i];
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + ('a' - 'A') : cp));
        } else if (cp == kCapitalSigma && is_final_sigma(cps, i)) {
            text::append_utf8(out, kFinalSigma);
        } else if (const LowerExpansion* e = find_expansion(cp)) {
            for (std::uint8_t n = 0; n < e->count; ++n) text::append_utf8(out, e->lower[n]);
        } else {
            text::append_utf8(out, lower_single(cp));
        }
    }
    return out;
}

}  // namespace zarvo
