// Loopback ports that misbehave on purpose: one where a connect never
// completes, one that refuses it.
#ifndef SENTROVA_TEST_LOOPBACKPORTS_H
#define SENTROVA_TEST_LOOPBACKPORTS_H

#include <cstdint>

// A loopback port whose listen queue is full, so a connect to it never completes.
class UnansweredListener {
public:
    UnansweredListener();
    ~UnansweredListener();
    UnansweredListener(const UnansweredListener&) = delete;
    UnansweredListener& operator=(const UnansweredListener&) = delete;
    uint16_t Port() const { return port; }

private:
    int listener = -1;
    int filler = -1;
    uint16_t port = 0;
};

// A loopback port that is bound but not listening: connects are refused.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    uint16_t Port() const { return port; }

private:
    int fd = -1;
    uint16_t port = 0;
};

#endif
