/*
 * Builds the text of a settings file from option lines and watchdogs collected in call order.
 * Option and Watchdog return the object itself, so calls can be chained, and Text puts the whole
 * together at the end without changing it. Values go in as given, with no check or escaping.
 */
#include "SettingsText.h"

#include <utility>

SettingsWatchdog::SettingsWatchdog(std::string n, std::string a, unsigned long p)
    : name(std::move(n)), address(std::move(a)), port(std::to_string(p))
{
}

SettingsWatchdog::SettingsWatchdog(std::string n, std::string a, std::string p)
    : name(std::move(n)), address(std::move(a)), port(std::move(p))
{
}

std::string SettingsGroup(size_t index, const SettingsWatchdog& w)
{
    return "[Watchdog" + std::to_string(index) + "]\nName=" + w.name + "\nAddress=" + w.address + "\nPort=" + w.port +
           "\n";
}

SettingsText::SettingsText(std::initializer_list<SettingsWatchdog> list) : watchdogs(list) {}

SettingsText& SettingsText::Option(const std::string& line)
{
    options.push_back(line);
    return *this;
}

SettingsText& SettingsText::Watchdog(const SettingsWatchdog& watchdog)
{
    watchdogs.push_back(watchdog);
    return *this;
}

SettingsText& SettingsText::Watchdog(std::string name, std::string address, unsigned long port)
{
    return Watchdog(SettingsWatchdog(std::move(name), std::move(address), port));
}

std::string SettingsText::Text() const
{
    std::string text;
    if (!options.empty()) {
        text = "[Options]\n";
        for (const std::string& line : options)
            text += line + "\n";
    }
    // Count comes from the list and the groups are numbered from 0, so two watchdogs give
    // "Count=2", "[Watchdog0]" and "[Watchdog1]".
    text += "[Watchdogs]\nCount=" + std::to_string(watchdogs.size()) + "\n";
    for (size_t i = 0; i < watchdogs.size(); ++i)
        text += SettingsGroup(i, watchdogs[i]);
    return text;
}
