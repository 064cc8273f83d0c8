/*
 * Lets a request through to the next handler only if it carries the token. The constructor keeps
 * SHA-256 digests of the two accepted forms. handle() hashes the trimmed Authorization header and
 * the decoded path, compares each with its digest, and either refuses with 401 or forwards the
 * request. A request that passed by its path has its target rewritten first.
 */
#include "serve/bearer_auth.h"

#include <string>

namespace larkhold::serve {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<std::string> decodedPath(std::string_view target) {
  if (const size_t query = target.find('?'); query != target.npos) target = target.substr(0, query);
  if (const size_t scheme = target.find("://"); scheme != target.npos && target.front() != '/') {
    const size_t path = target.find('/', scheme + 3);
    target = path == target.npos ? std::string_view() : target.substr(path);
  }
  std::string path;
  path.reserve(target.size());
  for (size_t i = 0; i < target.size(); ++i) {
    if (target[i] != '%') {
      path += target[i];
      continue;
    }
    // A '%' needs two more characters: in "/a%41" (size 5) i is 2, i + 2 is 4, and the escape
    // decodes to 'A'; a trailing "%4" fails.
    if (i + 2 >= target.size()) return std::nullopt;
    const int hi = hexValue(target[i + 1]), lo = hexValue(target[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    path += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return path;
}

BearerAuth::BearerAuth(std::shared_ptr<HttpHandler> next, std::string_view token)
    : next_(std::move(next)),
      expected_header_(util::sha256(std::string("Bearer ").append(token))),
      expected_path_(util::sha256(std::string("/token=").append(token))) {}

void BearerAuth::handle(std::shared_ptr<ResponseWriter> writer, HttpRequest request) {
  const std::string_view authorization = trimBlanks(request.header("Authorization").value_or(""));
  const std::optional<std::string> path = decodedPath(request.target);
  // Both digests and both comparisons run every time, so the time taken tells nothing about
  // which form was tried or how close it came. An undecodable path still costs a digest.
  const bool header_valid = util::digestsEqual(util::sha256(authorization), expected_header_);
  // has_value is tested after the comparison, so the digest always runs, yet an undecodable path
  // never passes.
  const bool path_valid =
      util::digestsEqual(util::sha256(path ? std::string_view(*path) : std::string_view()),
                         expected_path_) &&
      path.has_value();
  if (!header_valid && !path_valid) {
    replyError(*writer, 401, "Unauthorized");
    return;
  }
  if (path_valid) {
    // "/token=abc?x=1" keeps "?x=1" and becomes "/?x=1"; with no query the whole target is erased,
    // leaving "/".
    const size_t query = request.target.find('?');
    // Built in place: assigning a literal here trips a false -Wrestrict in GCC 12.
    request.target.erase(0, query == std::string::npos ? request.target.size() : query);
    request.target.insert(request.target.begin(), '/');
  }
  next_->handle(std::move(writer), std::move(request));
}

std::shared_ptr<HttpHandler> bearerAuth(std::shared_ptr<HttpHandler> next, std::string_view token) {
  return std::make_shared<BearerAuth>(std::move(next), token);
}

}  // namespace larkhold::serve
