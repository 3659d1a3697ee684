// SPDX-License-Identifier: Apache-2.0
#include "common/device_uri.h"

#include "common/uri_text.h"
#include "common/utf8.h"

namespace morv::uri {

namespace {

constexpr std::string_view kFireWireScheme = "morvbe://";
constexpr std::string_view kFireWireSuffix = "/?fw";
constexpr std::string_view kBonjourScheme = "dnssd://";
constexpr std::string_view kPrinterServiceTail = "._printer._tcp.local./";
constexpr std::string_view kBlank = " ";
constexpr std::string_view kEscapedBlank = "%20";

// `text` with each `from` replaced by `to`.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  for (size_t at = 0;;) {
    const size_t found = text.find(from, at);
    out.append(text.substr(at, found - at));
    if (found == std::string_view::npos) return out;
    out.append(to);
    at = found + from.size();
  }
}

}  // namespace

std::string BuildFireWireURI(std::string_view name, const fw::Guid& guid) {
  // CUPS refuses a device URI with blanks or other delimiters where the name stands, so the
  // name is percent-encoded there.
  return std::string(kFireWireScheme) + PercentEncodeName(name) + "/" + fw::GuidText(guid) +
         std::string(kFireWireSuffix);
}

bool ParseFireWireURI(std::string_view uri, FireWireURI* out) {
  // The scheme and the suffix must not overlap ("morvbe://?fw" has both).
  if (uri.size() < kFireWireScheme.size() + kFireWireSuffix.size() ||
      !uri.starts_with(kFireWireScheme) || !uri.ends_with(kFireWireSuffix)) {
    return false;
  }
  uri.remove_prefix(kFireWireScheme.size());
  uri.remove_suffix(kFireWireSuffix.size());
  const size_t slash = uri.rfind('/');
  if (slash == std::string_view::npos) return false;
  const std::string name = PercentDecode(uri.substr(0, slash));
  if (name.empty() || name.size() > fw::kMaxNameBytes || !IsValidUtf8(name) ||
      name.find('\0') != std::string::npos) {
    return false;
  }
  if (!fw::ParseGuidText(uri.substr(slash + 1), &out->guid)) return false;
  out->name = name;
  return true;
}

std::string EscapeServiceName(std::string_view name) {
  return ReplaceAll(name, kBlank, kEscapedBlank);
}

std::string BuildBonjourURI(std::string_view name) {
  return std::string(kBonjourScheme) + EscapeServiceName(name) + std::string(kPrinterServiceTail);
}

std::optional<std::string> ParseBonjourURI(std::string_view uri) {
  constexpr std::string_view kDomain = "._tcp.local";
  if (!uri.starts_with(kBonjourScheme)) return std::nullopt;
  uri.remove_prefix(kBonjourScheme.size());
  if (uri.ends_with('/')) uri.remove_suffix(1);
  if (uri.ends_with('.')) uri.remove_suffix(1);
  if (!uri.ends_with(kDomain)) return std::nullopt;
  uri.remove_suffix(kDomain.size());
  // What is left is NAME._SERVICE: the service label starts at the last "._".
  const size_t type = uri.rfind("._");
  if (type == std::string_view::npos || type == 0 || type + 2 == uri.size()) return std::nullopt;
  return ReplaceAll(uri.substr(0, type), kEscapedBlank, kBlank);
}

}  // namespace morv::uri
