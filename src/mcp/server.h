// The tool server: implementation name and version, and the tool table. Filled during
// start-up and only read afterwards, so it needs no lock while serving.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/tool.h"
#include "util/error.h"

namespace larkhold::mcp {

class Server {
 public:
  Server(std::string name, std::string version) : name_(std::move(name)), version_(std::move(version)) {}
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  const std::string& name() const { return name_; }
  const std::string& version() const { return version_; }

  // Registers a tool, replacing one of the same name. Refuses a tool without an input schema,
  // or whose input or output schema is not of the single type "object".
  // REQUIRES: called before serving starts.
  util::Status addTool(Tool tool);

  // nullptr when no tool has that name.
  const Tool* findTool(std::string_view name) const;

  // Tools in ascending byte order of their names, each with its listing already written as
  // JSON (keys description, inputSchema, name, outputSchema).
  struct Listed {
    const Tool* tool;
    std::string listing_json;
  };
  const std::vector<Listed>& listing() const { return listing_; }

 private:
  std::string name_;
  std::string version_;
  std::map<std::string, Tool, std::less<>> tools_;
  std::vector<Listed> listing_;  // rebuilt by addTool
};

}  // namespace larkhold::mcp
