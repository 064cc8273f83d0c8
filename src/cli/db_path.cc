/*
 * Works out the absolute database file path and creates its directory. cleanPath is purely
 * textual; resolveDBPath picks the source, anchors a relative result at the working directory and
 * cleans again. makeDirectories recurses up to the first existing ancestor, then creates each
 * level on the way back down.
 */
#include "cli/db_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

namespace larkhold::cli {

namespace {

// strerror's text with its first letter lowered, so it reads naturally after "mkdir <dir>: ".
std::string errnoText(int error_number) {
  std::string text(std::strerror(error_number));
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace

std::string cleanPath(std::string_view path) {
  const bool rooted = !path.empty() && path[0] == '/';
  std::vector<std::string_view> parts;
  size_t pos = 0;
  // The loop runs while pos equals the size too, so a final element is still read; for "a/b/" that
  // last pass takes an empty element and skips it. Example: "/a/./b/../c" leaves parts a and c and
  // gives "/a/c".
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view element = path.substr(pos, slash - pos);
    pos = slash + 1;
    if (element.empty() || element == ".") continue;
    // On a rooted path a ".." with nothing to cancel is dropped, since nothing lies above "/"; on
    // a relative path it is kept, so "../../x" stays as it is.
    if (element == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(element);  // a relative path may climb above its start
      }
      continue;
    }
    parts.push_back(element);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out.append(parts[i]);
  }
  if (out.empty()) out.push_back('.');
  return out;
}

util::Result<std::string> resolveDBPath(std::string_view db_dir, std::string_view legacy_db) {
  std::string path;
  if (!db_dir.empty()) {
    path = cleanPath(std::string(db_dir) + "/knowledge.db");
  } else if (!legacy_db.empty()) {
    path = std::string(legacy_db);
  } else {
    path = "knowledge.db";
  }
  // path is never empty here: every branch yields at least one character.
  if (path[0] != '/') {
    std::vector<char> buf(4096);
    // getcwd fails with ERANGE when the buffer is too short, so the buffer doubles until the whole
    // directory fits; any other errno is the failure.
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
      if (errno != ERANGE) return util::Error("getwd: " + errnoText(errno));
      buf.resize(buf.size() * 2);
    }
    path = std::string(buf.data()) + "/" + path;
  }
  // Cleaned again to fold the joined working directory and any "." or ".." in a legacy path.
  return cleanPath(path);
}

util::Status makeDirectories(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return util::Error("mkdir " + dir + ": " + errnoText(ENOTDIR));
  }
  // Make the parent first, then this one.
  const size_t slash = dir.find_last_of('/');
  // slash > 0 stops at the root, so "/a" makes no parent; a path without a slash is created
  // relative to the working directory with no parent step.
  if (slash != std::string::npos && slash > 0) {
    if (util::Status parent = makeDirectories(dir.substr(0, slash)); !parent) return parent;
  }
  if (::mkdir(dir.c_str(), 0755) != 0) {
    // errno is saved before the second stat, which may overwrite it.
    const int error_number = errno;
    // Someone else may have made it in the meantime.
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return util::Error("mkdir " + dir + ": " + errnoText(error_number));
  }
  return {};
}

}  // namespace larkhold::cli
