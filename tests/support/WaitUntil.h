// Bounded waiting for a condition another thread or process brings about.
#ifndef SENTROVA_TEST_WAITUNTIL_H
#define SENTROVA_TEST_WAITUNTIL_H

#include <chrono>
#include <functional>

// Polls `condition` every few milliseconds for at most `limit`; its last
// answer.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10));

#endif
