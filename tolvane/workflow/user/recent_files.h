// The recent-firmware list: a text file of paths, oldest first, newest
// last, kept to FILE_HISTORY_SIZE entries when written.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

constexpr std::size_t FILE_HISTORY_SIZE = 5;

// Lines longer than this cannot be a path; they are skipped.
constexpr std::size_t MAX_RECENT_FILE_LINE = 4096;
// Only the last this-many bytes of an oversized list file are read.
constexpr std::size_t MAX_RECENT_FILES_READ = 1 << 20;

struct RecentFilesRead {
  std::vector<std::string> entries;  // file order, untrimmed count
  std::size_t skippedLines = 0;      // not text, or too long to be a path
  std::string error;                 // set when the file exists but cannot be read
};

// Splits at "\n", "\r\n" or "\r"; trims white space from both ends; skips
// blank lines and lines starting with "#". Lines that are not valid UTF-8,
// hold control characters or are longer than MAX_RECENT_FILE_LINE are counted in
// `skippedLines` and left out. Duplicates stay.
RecentFilesRead parseRecentFiles(std::string_view content);

// Reads and parses the list's file; a missing file gives an empty list.
RecentFilesRead readRecentFiles(const std::string& path);

// Removes every entry equal to `path` and appends it as the newest.
void rememberFile(std::vector<std::string>& files, const std::string& path);

// Drops the oldest entries beyond FILE_HISTORY_SIZE.
void trimRecentFiles(std::vector<std::string>& files);

// Writes the (trimmed) list to "<path>.tmp", flushes it to disk and renames
// it over `path`, so the file is always either the old or the new list.
// Creates missing parent folders. No value on success, else one line saying
// what failed; the previous file is then left as it was.
std::optional<std::string> writeRecentFiles(const std::string& path,
                                            std::vector<std::string> files);

}  // namespace tolvane
