// SPDX-License-Identifier: Apache-2.0
#include "YroPreviewLaunch/job_user_info.h"

#include <utility>

#include "common/preview_notification.h"
#include "common/utf8.h"
#include "platform/cups_options.h"

namespace morv::launcher {

bool StringFromUtf8(const char* bytes, std::string* text) {
  // The null test comes first because a std::string cannot be assigned from null. On failure *text
  // keeps its old value, so callers must test the result before they use it.
  if (bytes == nullptr || !IsValidUtf8(bytes)) return false;
  *text = bytes;
  return true;
}

platform::NotificationDictionary JobUserInfo(const char* job_name, const char* option_text,
                                             const char* pdf_path) {
  platform::NotificationDictionary user_info;
  std::string text;
  if (StringFromUtf8(job_name, &text)) user_info.emplace(preview::kDocumentNameKey, text);

  platform::CupsOptions options(option_text);
  // Without any option the key is left out, rather than present with an empty dictionary.
  if (options.count() > 0) {
    platform::NotificationDictionary cups_options;
    for (int i = 0; i < options.count(); ++i) {
      std::string name, value;
      // A pair with one unusable half is dropped whole; the other pairs still go in.
      if (StringFromUtf8(options[i].name, &name) && StringFromUtf8(options[i].value, &value)) {
        cups_options.emplace(std::move(name), std::move(value));
      }
    }
    user_info.emplace(preview::kCupsOptionKey, std::move(cups_options));
  }

  if (StringFromUtf8(pdf_path, &text)) user_info.emplace(preview::kPdfPathKey, text);
  return user_info;
}

}  // namespace morv::launcher
