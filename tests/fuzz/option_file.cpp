// SPDX-License-Identifier: Apache-2.0
// Fuzz target: a job's option file (a CUPS option string, read up to its first zero byte as
// the watcher reads it) to the user information the launcher posts. Whatever the file holds,
// the dictionary carries only UTF-8 text (the bus refuses anything else), each option under
// its name with the value the option list gives it.
#include <string>

#include "YroPreviewLaunch/job_user_info.h"
#include "common/preview_notification.h"
#include "common/utf8.h"
#include "platform/cups_options.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr char kJobName[] = "Job";
constexpr char kPdfPath[] = "/tmp/Job.pdf";

void CheckText(const std::string& text) {
  FUZZ_CHECK(morv::IsValidUtf8(text));
  FUZZ_CHECK(text.find('\0') == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file(reinterpret_cast<const char*>(data), size);
  const char* option_text = file.c_str();

  const morv::platform::NotificationDictionary user_info =
      morv::launcher::JobUserInfo(kJobName, option_text, kPdfPath);
  FUZZ_CHECK(user_info.at(morv::preview::kDocumentNameKey) == kJobName);
  FUZZ_CHECK(user_info.at(morv::preview::kPdfPathKey) == kPdfPath);

  const morv::platform::CupsOptions options(option_text);
  const auto cups = user_info.find(morv::preview::kCupsOptionKey);
  FUZZ_CHECK((cups != user_info.end()) == (options.count() > 0));
  FUZZ_CHECK(user_info.size() == (options.count() > 0 ? 3u : 2u));
  if (cups == user_info.end()) return 0;

  FUZZ_CHECK(cups->second.is_dictionary());
  const morv::platform::NotificationDictionary& dict = cups->second.dictionary();
  FUZZ_CHECK(dict.size() <= static_cast<size_t>(options.count()));
  for (const auto& [name, value] : dict) {
    CheckText(name);
    FUZZ_CHECK(value.is_string());
    CheckText(value.string());
    const char* listed = options.Get(name.c_str());
    FUZZ_CHECK(listed != nullptr && value.string() == listed);
  }
  // Every option whose name and value are text is carried.
  for (int i = 0; i < options.count(); ++i) {
    if (morv::IsValidUtf8(options[i].name) && morv::IsValidUtf8(options[i].value)) {
      FUZZ_CHECK(dict.count(options[i].name) == 1);
    }
  }
  return 0;
}
