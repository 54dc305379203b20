/*
 * Rewrites a CLI11 parse error as a short message in the program's own words. UsageErrorText first
 * looks at the arguments the parser could not place, then picks a rewriter by the error's name:
 * ValueText for bad values, CountText for a wrong number of values. These match the parser's
 * English wording with regular expressions, and a message that matches none of them is passed on
 * unchanged, so a change of wording in the library loses the rewrite but not the error.
 * UsageFailureMessage adds the program name and a help hint. Both read the state the failed parse
 * left in the app, so they must run after it, on the same object.
 */
#include "UsageErrors.h"

#include <functional>
#include <regex>
#include <vector>

#include "StatusFormat.h"
#include "Suggest.h"

namespace {

// The command the parse had reached: the deepest one given, or the program.
const CLI::App* GivenCommand(const CLI::App& app)
{
    const CLI::App* at = &app;
    for (;;) {
        // Called without a filter, get_subcommands() returns the subcommands that were parsed, so
        // each round goes one level down until none is left.
        const std::vector<CLI::App*> given = at->get_subcommands();
        if (given.empty())
            return at;
        at = given.front();
    }
}

std::vector<std::string> CommandNames(const CLI::App& app)
{
    std::vector<std::string> names;
    // The empty std::function selects the overload that lists declared subcommands, whether parsed
    // or not; without it only the parsed ones would come back.
    for (const CLI::App* command : app.get_subcommands(std::function<bool(const CLI::App*)>()))
        names.push_back(command->get_name());
    return names;
}

// The options `command` takes, the program's own ones included (they may
// follow the command).
std::vector<std::string> OptionNames(const CLI::App& app, const CLI::App* command)
{
    std::vector<std::string> names;
    for (const CLI::App* in : {command, &app}) {
        for (const CLI::Option* option : in->get_options()) {
            for (const std::string& name : option->get_lnames())
                names.push_back("--" + name);
            for (const std::string& name : option->get_snames())
                names.push_back("-" + name);
        }
        // When no command was given, `command` is the program itself; stopping here keeps its
        // options from being listed twice.
        if (in == &app)
            break;
    }
    return names;
}

// The option named `name` ("--config") where the parse could have met it.
const CLI::Option* FindOption(const CLI::App& app, const CLI::App* command, const std::string& name)
{
    // The command's options are searched first, so its own one wins over a program option of the
    // same name.
    for (const CLI::App* in : {command, &app}) {
        for (const CLI::Option* option : in->get_options())
            if (option->check_name(name))
                return option;
    }
    return nullptr;
}

// "0.100000" as "0.1", "3600.000000" as "3600"; anything else as it is.
std::string Number(std::string text)
{
    // Without a decimal point the zeros count: "3600" must not become "36". The point also stops
    // the loop below before the text runs empty.
    if (text.find('.') == std::string::npos || text.find_first_not_of("0123456789.-") != std::string::npos)
        return text;
    while (text.back() == '0')
        text.pop_back();
    if (text.back() == '.')
        text.pop_back();
    return text;
}

// "{text,csv,json}" as "text, csv or json".
std::string Choices(const std::string& set)
{
    std::vector<std::string> items;
    std::string item;
    // Drops the braces. The set must hold at least one character, or substr(1) throws; the pattern
    // in ValueText that supplies it guarantees both braces.
    for (char c : set.substr(1, set.size() >= 2 ? set.size() - 2 : 0)) {
        if (c == ',') {
            items.push_back(item);
            item.clear();
        } else {
            item += c;
        }
    }
    items.push_back(item);
    std::string text;
    for (size_t i = 0; i < items.size(); ++i)
        text += (i == 0 ? "" : i + 1 == items.size() ? " or " : ", ") + items[i];
    return text;
}

std::string Quoted(const std::string& text)
{
    return "\"" + PrintableText(text) + "\"";
}

std::string WithSuggestion(std::string text, const std::string& given, const std::vector<std::string>& known)
{
    // An empty suggestion adds nothing, not even the semicolon.
    const std::string closest = DidYouMean(given, known);
    return closest.empty() ? text : text + "; " + closest;
}

// The parser's message for a value it did not take, rewritten.
std::string ValueText(const CLI::App& app, const CLI::App* command, const std::string& what)
{
    std::smatch m;
    // "--timeout: Value 0 not in range 0.100000 to 3600.000000"
    static const std::regex range(R"(^(\S+): Value (.*) not in range (\S+) to (\S+)$)");
    // "--format: xml not in {text,csv,json}"
    static const std::regex member(R"(^(\S+): (.*) not in (\{.*\})$)");
    // "The value abc is not an allowed value for --from", "Could not convert: --from = abc"
    static const std::regex conversion(R"(^The value (.*) is not an allowed value for (\S+)$)");
    static const std::regex convert(R"(^Could not convert: (\S+) = (.*)$)");
    static const std::regex flag(R"(^(\S+): (Should be true/false or a number|too many inputs for a flag)$)");
    // Tells a number that was refused for its size from text that is no number: "1e999" matches
    // and is reported as out of range, "abc" does not.
    static const std::regex numeric(R"(^[-+]?[0-9]+(\.[0-9]*)?([eE][-+]?[0-9]+)?$)");
    auto notNumber = [&](const std::string& name, const std::string& value) {
        const CLI::Option* option = FindOption(app, command, name);
        // An expected maximum of zero values marks a flag, for which the fault is having a value
        // at all, whatever it is.
        if (option != nullptr && option->get_expected_max() == 0)
            return name + " takes no value";  // a flag given "--json=yes"
        // A number the option's type cannot hold is out of its range.
        return std::regex_match(value, numeric) ? name + " " + value + " is out of range"
                                                : name + " " + Quoted(value) + " is not a number";
    };
    if (std::regex_match(what, m, range)) {
        // A value that is not a number can arrive in the range message too, so it is tested first:
        // "abc" gives "is not a number", while 0 gives "--timeout 0 is outside 0.1-3600". This
        // regex_match takes no result argument, so the captures in `m` stay usable below.
        if (!std::regex_match(m[2].str(), numeric))
            return notNumber(m[1], m[2]);
        return m[1].str() + " " + m[2].str() + " is outside " + Number(m[3]) + "-" + Number(m[4]);
    }
    if (std::regex_match(what, m, member))
        return m[1].str() + " " + Quoted(m[2]) + " is not one of " + Choices(m[3]);
    // This wording names the value before the option, the next one the option before the value, so
    // the captures are passed in opposite order.
    if (std::regex_match(what, m, conversion))
        return notNumber(m[2], m[1]);
    if (std::regex_match(what, m, convert))
        return notNumber(m[1], m[2]);
    if (std::regex_match(what, m, flag))
        return m[1].str() + " takes no value";
    return what;
}

// The parser's message for the number of values an option got, rewritten.
std::string CountText(const CLI::App& app, const CLI::App* command, const std::string& what)
{
    std::smatch m;
    static const std::regex atMost(R"(^(\S+): At Most (\d+) required but received (\d+)$)");
    static const std::regex atLeast(R"(^(\S+): At least (\d+) required but received (\d+)$)");
    static const std::regex exactly(R"(^Expected (exactly|at least) (\d+) arguments? to (\S+), got (\d+)$)");
    static const std::regex typed(R"(^(\S+): (\d+) required (.*) missing$)");
    static const std::regex override(R"(^(\S+) was given a disallowed flag override$)");
    auto needsValue = [&](const std::string& name) {
        const CLI::Option* option = FindOption(app, command, name);
        // The type name is only a hint in brackets; when the option is not found or has no type,
        // the message ends after "needs a value".
        const std::string type = option != nullptr ? option->get_type_name() : std::string();
        return name + " needs a value" + (type.empty() ? "" : " (" + type + ")");
    };
    // With a limit of one, the count received is how often the option was repeated: two gives "is
    // given 2 times; give it once".
    if (std::regex_match(what, m, atMost))
        return m[2] == "1" ? m[1].str() + " is given " + m[3].str() + " times; give it once"
                           : m[1].str() + " takes at most " + m[2].str() + " values, not " + m[3].str();
    if (std::regex_match(what, m, atLeast))
        return m[1].str() + " needs at least " + m[2].str() + " values, not " + m[3].str();
    // Zero received means the option stood without a value, which reads better as "needs a value"
    // than as a count.
    if (std::regex_match(what, m, exactly))
        return m[4] == "0" ? needsValue(m[3]) : m[3].str() + " needs " + m[2].str() + " values, not " + m[4].str();
    if (std::regex_match(what, m, typed))
        return needsValue(m[1]);
    if (std::regex_match(what, m, override))
        return m[1].str() + " takes no value";
    return what;
}

}  // namespace

std::string UsageErrorText(const CLI::App& app, const CLI::Error& error)
{
    const CLI::App* command = GivenCommand(app);
    const std::string name = error.get_name();
    const std::string what = error.what();
    std::smatch m;

    // What the parser could not place explains the error better than what it
    // then missed: a misspelt command or option.
    const std::vector<std::string> rest = app.remaining(true);
    // Only the first leftover is reported. A lone "-" is too short to be an option and falls
    // through to the checks below. The name is cut at '=', so "--confg=x" is compared with the
    // known options as "--confg".
    if (!rest.empty() && rest.front().size() > 1 && rest.front()[0] == '-') {
        const std::string option = rest.front().substr(0, rest.front().find('='));
        return WithSuggestion("unknown option " + Quoted(option), option, OptionNames(app, command));
    }
    // With no command parsed, a leftover word can only stand where a command belongs; after a
    // command it is a surplus argument.
    if (!rest.empty() && command == &app)
        return WithSuggestion("unknown command " + Quoted(rest.front()), rest.front(), CommandNames(app));
    if (!rest.empty())
        return command->get_name() + ": unexpected argument " + Quoted(rest.front());

    if (name == "RequiredError") {
        // rfind with position 0 tests for a prefix without searching the rest of the message.
        if (what.rfind("A subcommand", 0) == 0) {
            std::string commands;
            for (const std::string& c : CommandNames(app))
                commands += (commands.empty() ? "" : ", ") + c;
            return "no command given; the commands: " + commands;
        }
        static const std::regex required(R"(^(.*) is required$)");
        // The command's name leads the message, as in "NAME needs X"; at program level there is
        // none to give.
        if (std::regex_match(what, m, required))
            return (command == &app ? std::string() : command->get_name() + " ") + "needs " + m[1].str();
        return what;
    }
    if (name == "ValidationError" || name == "ConversionError")
        return ValueText(app, command, what);
    if (name == "ArgumentMismatch")
        return CountText(app, command, what);
    if (name == "ExcludesError") {
        static const std::regex excludes(R"(^(\S+) excludes (\S+)$)");
        if (std::regex_match(what, m, excludes))
            return m[1].str() + " and " + m[2].str() + " cannot be given together";
    }
    if (name == "RequiresError") {
        static const std::regex requires_(R"(^(\S+) requires (\S+)$)");
        if (std::regex_match(what, m, requires_))
            return m[1].str() + " needs " + m[2].str();
    }
    // Reached by error names not handled above, and by an excludes or requires message in another
    // wording.
    return what;
}

std::string UsageFailureMessage(const CLI::App* app, const CLI::Error& error)
{
    // `app` must not be null. The help hint names the command the parse had reached, or the
    // program alone when it reached none.
    const CLI::App* command = GivenCommand(*app);
    const std::string help =
        command == app ? "sentrova-cli --help" : "sentrova-cli " + command->get_name() + " --help";
    return "sentrova-cli: " + UsageErrorText(*app, error) + "\nsentrova-cli: " + help + " explains the usage\n";
}
