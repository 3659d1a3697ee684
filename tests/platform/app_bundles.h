// SPDX-License-Identifier: Apache-2.0
// Application bundles made for the platform tests.
#pragma once

#include <string>

#include "tests/support/files.h"

namespace morv::test {

/// Info.plist text (XML) with `body` as its dictionary's content.
std::string XmlInfoPlist(const std::string& body);

/// Makes an executable file holding `text`.
void MakeExecutable(const std::string& path, const std::string& text = "#!/bin/sh\n");

/// A bundle NAME.app in `dir` whose executable sleeps 30 s, with creator 'Slp1'; its path.
std::string MakeSleeperBundle(const TempDir& dir, const std::string& name);

}  // namespace morv::test
