// Replacing a store's whole content with a list of variables through the
// store-update protocol, as `import --provision` and the offline
// `secureboot reset` with the PK's key do: the new store image keeps the current area's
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

// The image file's bytes rewritten below the driver: the current store area
// becomes a fresh area holding exactly Variables, a backup area a fresh empty
// one, every other byte stays. Unlike RebuildStore nothing is carried over
// from the current store. Throws a usage error for variables a store cannot
// hold and an image error when they do not fit.
std::vector<uint8_t> RewrittenImage(const LoadedImage& Image,
                                    const std::vector<VariableEntry>& Variables,
                                    const std::string& Command);

}  // namespace nvar::tool
