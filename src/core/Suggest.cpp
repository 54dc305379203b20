/*
 * Finds the known names nearest to a mistyped one and words them as a question. Both sides are
 * lower-cased, each candidate gets a bounded edit distance, and only those sharing the smallest
 * distance survive. The limit depends on the length of the typed text, so short words tolerate
 * fewer slips. Lengths and edits are counted in bytes.
 */
#include "Suggest.h"

#include <algorithm>

#include "StatusFormat.h"

namespace {

std::string Lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

size_t EditsAllowed(size_t length)
{
    return length <= 4 ? 1 : length <= 8 ? 2 : 3;
}

// Edits from `a` to `b` (optimal string alignment), or `limit` + 1 once it
// is plain that there are more: a list of 10 000 names costs little.
size_t Edits(const std::string& a, const std::string& b, size_t limit)
{
    const size_t n = a.size();
    const size_t m = b.size();
    // Each byte of length difference costs at least one edit, so the table can be skipped.
    if ((n > m ? n - m : m - n) > limit)
        return limit + 1;
    // Three rows suffice: a swap looks back two rows, the other edits one.
    std::vector<size_t> before(m + 1), previous(m + 1), current(m + 1);
    for (size_t j = 0; j <= m; ++j)
        previous[j] = j;
    for (size_t i = 1; i <= n; ++i) {
        current[0] = i;
        size_t rowBest = current[0];
        for (size_t j = 1; j <= m; ++j) {
            const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
            // Two swapped neighbours count once: "lsit" to "list" costs 1 here, not two
            // replacements.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                current[j] = std::min(current[j], before[j - 2] + 1);
            rowBest = std::min(rowBest, current[j]);
        }
        // Later rows cannot recover: had the row before held less than `limit`, this one would
        // hold at most `limit`, so even a swap from there exceeds it.
        if (rowBest > limit)
            return limit + 1;
        before.swap(previous);
        previous.swap(current);
    }
    // The final swap moved the last row here; with an empty `a` it is still the starting row,
    // giving m.
    return previous[m];
}

}  // namespace

std::vector<std::string> ClosestMatches(const std::string& given, const std::vector<std::string>& candidates,
                                        size_t most)
{
    const std::string lower = Lower(given);
    const size_t limit = EditsAllowed(given.size());
    std::vector<std::pair<size_t, size_t>> found;  // edits, position
    for (size_t i = 0; i < candidates.size(); ++i) {
        if (candidates[i] == given)
            continue;  // what was typed is no suggestion for itself
        const size_t edits = Edits(lower, Lower(candidates[i]), limit);
        if (edits <= limit)
            found.emplace_back(edits, i);
    }
    // Stability keeps candidates with equal edits in the caller's order.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    std::vector<std::string> closest;
    for (const auto& f : found) {
        // Only the closest: a match but for case ("demo watchdog" for "Demo
        // watchdog") beats any slip, one slip beats two.
        if (f.first > found.front().first || closest.size() >= most)
            break;
        const std::string& text = candidates[f.second];
        if (std::find(closest.begin(), closest.end(), text) == closest.end())
            closest.push_back(text);
    }
    return closest;
}

std::string DidYouMean(const std::string& given, const std::vector<std::string>& candidates)
{
    const std::vector<std::string> closest = ClosestMatches(given, candidates);
    if (closest.empty())
        return std::string();
    std::string text = "did you mean ";
    for (size_t i = 0; i < closest.size(); ++i) {
        // Three matches read "a", "b" or "c".
        if (i > 0)
            text += i + 1 == closest.size() ? " or " : ", ";
        text += "\"" + PrintableText(closest[i]) + "\"";
    }
    return text + "?";
}
