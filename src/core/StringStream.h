// An output stream that collects what is written in a string.
#ifndef SENTROVA_STRINGSTREAM_H
#define SENTROVA_STRINGSTREAM_H

#include <string>

#include <wx/stream.h>

// The toolkit's memory stream grows its buffer by each write's length, which
// copies the whole text once per line of a configuration file: a list of
// 10 000 watchdogs took seconds that way (a minute under ASan). A string
// grows by doubling.
class TStringOutputStream : public wxOutputStream {
public:
    std::string bytes;

protected:
    size_t OnSysWrite(const void* buffer, size_t size) override
    {
        bytes.append(static_cast<const char*>(buffer), size);
        return size;
    }
};

#endif
