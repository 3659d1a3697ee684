// SPDX-License-Identifier: Apache-2.0
// The job's user information as the launcher posts it: job name, CUPS options and PDF path.
#pragma once

#include <string>

#include "platform/notification_center.h"

namespace morv::launcher {

/// Text from an argument: false when it is null or not UTF-8 (the conversion fails).
bool StringFromUtf8(const char* bytes, std::string* text);

/// The job's user information from the job name, option text and PDF path: each text that is
/// UTF-8 under its key, the options (pairs whose name and value are both UTF-8) as a nested
/// dictionary when the text holds any.
platform::NotificationDictionary JobUserInfo(const char* job_name, const char* option_text,
                                             const char* pdf_path);

}  // namespace morv::launcher
