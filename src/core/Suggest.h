// "Did you mean ...?" for a watchdog name, a command or an option that was
// not found: the known ones that match what was typed but for case, or within
// a few typing slips. One rule for every program and every kind of name.
#ifndef SENTROVA_SUGGEST_H
#define SENTROVA_SUGGEST_H

#include <cstddef>
#include <string>
#include <vector>

// The candidates closest to `given`: those equal to it but for ASCII case
// first; else those within a few edits (a character added, dropped or
// replaced, or two neighbours swapped; ASCII case aside): at most 1 edit for
// texts of up to 4 bytes, 2 up to 8, 3 beyond. Only those with the fewest
// edits, in the candidates' order; each text once; at most `most`.
std::vector<std::string> ClosestMatches(const std::string& given, const std::vector<std::string>& candidates,
                                        size_t most = 3);

// "did you mean \"list\"?", "did you mean \"Rack 1\" or \"Rack 2\"?"; empty
// when nothing is close. Names are shown as PrintableText shows them.
std::string DidYouMean(const std::string& given, const std::vector<std::string>& candidates);

#endif
