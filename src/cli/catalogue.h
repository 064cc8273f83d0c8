// The six tools, bound to the one App, registered in their fixed order.
#pragma once

#include "mcp/server.h"
#include "store/app.h"
#include "util/error.h"

namespace larkhold::cli {

// Registers knowledge_add_text, knowledge_add_fact, knowledge_search, knowledge_update,
// knowledge_delete and knowledge_stats on `server`, each handled by its App operation.
// REQUIRES: `app` outlives the server's use of the tools.
// Errors name the tool and give the cause.
util::Status registerCatalogue(mcp::Server& server, const store::App& app);

}  // namespace larkhold::cli
