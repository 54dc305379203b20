// The text of a settings file as the window writes it, for the tests that
// give a program one: its options first, then the watchdog list. Tests of
// what the settings reader makes of odd text write that text themselves.
#ifndef SENTROVA_TEST_SETTINGSTEXT_H
#define SENTROVA_TEST_SETTINGSTEXT_H

#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

// One watchdog of the list. The port is text, so that a test can give one
// no watchdog can have ("", "80a", "70000").
struct SettingsWatchdog {
    SettingsWatchdog(std::string name, std::string address, unsigned long port);
    SettingsWatchdog(std::string name, std::string address, std::string port);
    std::string name;
    std::string address;
    std::string port;
};

// "[Watchdog<index>]\nName=…\nAddress=…\nPort=…\n".
std::string SettingsGroup(size_t index, const SettingsWatchdog& watchdog);

class SettingsText {
public:
    SettingsText() = default;
    // Just these watchdogs.
    SettingsText(std::initializer_list<SettingsWatchdog> watchdogs);

    // One line of [Options], "Key=Value", in the order given.
    SettingsText& Option(const std::string& line);
    SettingsText& Watchdog(const SettingsWatchdog& watchdog);
    SettingsText& Watchdog(std::string name, std::string address, unsigned long port);

    // "[Options]" with its lines when there are any, then "[Watchdogs]",
    // "Count=N" and each watchdog's group.
    std::string Text() const;
    operator std::string() const { return Text(); }

private:
    std::vector<std::string> options;
    std::vector<SettingsWatchdog> watchdogs;
};

#endif
