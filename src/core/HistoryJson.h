// The summed history with its time lines as JSON, both ways: what
// sentrova-server answers to /api/v1/history?bounds= and what the Overview
// attached to it reads back into a THistory, so that its History page draws
// the server's journal as it draws its own. The periods' bounds travel as
// the client chose them (its local days and hours), not as the server's.
#ifndef SENTROVA_HISTORYJSON_H
#define SENTROVA_HISTORYJSON_H

#include <cstdint>
#include <string>
#include <vector>

#include "History.h"

// Most periods one request may ask for: a year of days, or fifteen days of
// hours. Each costs every watchdog a count, in memory and in the answer.
constexpr size_t HISTORY_PERIODS_MAX = 366;
// The longest range one request may ask for, as `history?days=` allows.
constexpr int64_t HISTORY_RANGE_MAX_MS = int64_t{3660} * 24 * 3600 * 1000;

// "B0,B1,...,Bn" (Unix ms) as a query gives them: 2 to HISTORY_PERIODS_MAX + 1
// whole numbers, each after the one before, spanning at most
// HISTORY_RANGE_MAX_MS. False with `error` for anything else.
bool ParseHistoryBounds(const std::string& text, std::vector<int64_t>& bounds, std::string& error);
std::string HistoryBoundsText(const std::vector<int64_t>& bounds);

// One line of JSON (docs/SERVER.md has its keys): the bounds, now, how far
// the journal reaches, per watchdog its counts (periods without any left
// out), reset marks and spans.
std::string HistoryTimelineJson(const THistory& history);
// The reverse. False with `error` when `text` is not such an answer (a
// count outside the periods, a span of an unknown kind, ...); `history` is
// then left as it was.
bool HistoryFromTimelineJson(const std::string& text, THistory& history, std::string& error);

#endif
