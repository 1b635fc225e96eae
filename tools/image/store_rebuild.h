// Replacing a store's whole content with a list of variables through the
// store-update protocol, as `import --provision` and the offline
// `secureboot reset` do: the new store image keeps the current area's
// volume and file headers, and nothing is written unless all of it fits.
#pragma once

#include <string>
#include <vector>

#include "tools/formats/variable_entry.h"
#include "tools/image/image_session.h"

namespace nvar::tool {

// Command names the command in messages. Throws (usage error for variables
// a store cannot hold, driver error when they do not fit or the protocol
// refuses) with the session's flash unchanged.
void RebuildStore(const LoadedImage& Image, DriverSession& Session,
                  const std::vector<VariableEntry>& Variables, const std::string& Command);

}  // namespace nvar::tool
