/*
 * Gives tests a temporary folder of their own and reads or writes whole files in binary mode, so
 * that no line ending is translated.
 */
#include "TempFiles.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

TempDir::TempDir()
{
    std::error_code ec;
    std::string templ = (std::filesystem::temp_directory_path(ec) / "sentrova-test-XXXXXX").string();
    if (ec)
        templ = "/tmp/sentrova-test-XXXXXX";
    // mkdtemp replaces the X's inside templ itself, so templ holds the real name afterwards. On
    // failure path stays empty and the destructor removes nothing.
    if (mkdtemp(templ.data()) != nullptr)
        path = templ;
}

TempDir::~TempDir()
{
    // A leftover folder harms no test: a failure to remove it is not one.
    std::error_code ec;
    if (!path.empty())
        std::filesystem::remove_all(path, ec);
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}
