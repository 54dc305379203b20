// "Did you mean ...?": which known texts are close enough to one typed, and
// how they are said.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Suggest.h"

namespace {

using Texts = std::vector<std::string>;

TEST(Suggest, ClosestMatchesByCaseThenByFewestSlips)
{
    const Texts commands = {"list", "status", "set", "reset", "clear-counters", "log", "clear-log", "check",
                            "add", "remove", "rename", "edit", "import", "export", "watch", "journal"};
    const Texts names = {"Demo watchdog", "Rack 1", "Rack 2", "Rack 10", "Hall B, door", "Rack 1"};
    const struct {
        const char* given;
        const Texts* candidates;
        Texts expected;
    } cases[] = {
        {"lst", &commands, {"list"}},                 // a letter dropped
        {"stauts", &commands, {"status"}},            // two neighbours swapped
        {"Status", &commands, {"status"}},            // case only
        {"clear-count", &commands, {"clear-counters"}},  // three letters dropped from a long word
        {"exprt", &commands, {"export"}},
        {"lg", &commands, {"log"}},
        {"frobnicate", &commands, {}},                // nothing near
        {"xyz", &commands, {}},
        {"status", &commands, {}},                    // known: nothing to suggest
        {"demo watchdog", &names, {"Demo watchdog"}},
        {"DEMO WATCHDOG", &names, {"Demo watchdog"}},
        {"Rack 3", &names, {"Rack 1", "Rack 2"}},     // equally close: each once, in list order
        {"rack 1", &names, {"Rack 1"}},               // case beats the one-slip "Rack 10"
        {"Rack 11", &names, {"Rack 1", "Rack 10"}},
        {"Hall B door", &names, {"Hall B, door"}},
        {"Boiler room", &names, {}},
        {"", &names, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(ClosestMatches(c.given, *c.candidates), c.expected);
    }
    EXPECT_EQ(ClosestMatches("Rack 3", {"Rack 1", "Rack 2", "Rack 4", "Rack 5"}, 3),
              (Texts{"Rack 1", "Rack 2", "Rack 4"}));
}

TEST(Suggest, DidYouMeanNamesThemQuoted)
{
    EXPECT_EQ(DidYouMean("lst", {"list", "log"}), "did you mean \"list\"?");
    EXPECT_EQ(DidYouMean("Rack 3", {"Rack 1", "Rack 2"}), "did you mean \"Rack 1\" or \"Rack 2\"?");
    EXPECT_EQ(DidYouMean("Rack 9", {"Rack 1", "Rack 2", "Rack 4"}),
              "did you mean \"Rack 1\", \"Rack 2\" or \"Rack 4\"?");
    EXPECT_EQ(DidYouMean("rack\x01", {"Rack\x01"}), "did you mean \"Rack?\"?");  // printable, as elsewhere
    EXPECT_EQ(DidYouMean("frobnicate", {"list"}), "");
}

// A site's 10 000 names: the one meant is found among the many that are near it.
TEST(Suggest, TenThousandNames)
{
    Texts names;
    for (int i = 0; i < 10000; ++i)
        names.push_back("Rack " + std::to_string(i) + " in hall " + std::to_string(i % 17));
    EXPECT_EQ(ClosestMatches("rack 4711 in hall 2", names), (Texts{"Rack 4711 in hall 2"}));
}

}  // namespace
