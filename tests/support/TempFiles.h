// Files of a test: a temporary folder removed with what it holds, and whole
// files read and written in one call. Every test that needs a folder of its
// own takes it from TempDir.
#ifndef SENTROVA_TEST_TEMPFILES_H
#define SENTROVA_TEST_TEMPFILES_H

#include <string>

// A new folder under the system's temporary directory, removed with its
// files when the object goes. Path() is empty when none could be made.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path; }

private:
    std::string path;
};

// A whole file as bytes ("" when it cannot be read), and a file replaced by `text`.
std::string ReadAll(const std::string& path);
void WriteAll(const std::string& path, const std::string& text);

#endif
