#include "YroPreviewLaunch/job_user_info.h"

#include <utility>

#include "common/utf8.h"
#include "platform/cups_options.h"

namespace {

constexpr char kDocumentNameKey[] = "MORVExtraKitDocumentName";
constexpr char kCupsOptionKey[] = "MORVExtraKitCUPSOption";
constexpr char kPdfPathKey[] = "MORVExtraKitPDFPath";

}  // namespace

bool z_StringFromUtf8(const char* bytes, std::string* text) {
  if (bytes == nullptr || !morv::IsValidUtf8(bytes)) return false;
  *text = bytes;
  return true;
}

morv::platform::NotificationDictionary z_JobUserInfo(const char* job_name, const char* option_text,
                                                     const char* pdf_path) {
  morv::platform::NotificationDictionary user_info;
  std::string text;
  if (z_StringFromUtf8(job_name, &text)) user_info.emplace(kDocumentNameKey, text);

  morv::platform::CupsOptions options(option_text);
  if (options.count() > 0) {
    morv::platform::NotificationDictionary cups_options;
    for (int i = 0; i < options.count(); ++i) {
      std::string name, value;
      if (z_StringFromUtf8(options[i].name, &name) && z_StringFromUtf8(options[i].value, &value)) {
        cups_options.emplace(std::move(name), std::move(value));
      }
    }
    user_info.emplace(kCupsOptionKey, std::move(cups_options));
  }

  if (z_StringFromUtf8(pdf_path, &text)) user_info.emplace(kPdfPathKey, text);
  return user_info;
}
