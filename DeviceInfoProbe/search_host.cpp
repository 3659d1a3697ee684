// SPDX-License-Identifier: Apache-2.0
#include "DeviceInfoProbe/search_host.h"

#include <cups/http.h>

namespace morv::deviceprobe {

std::optional<std::string> SearchHostOfURI(const char* uri) {
  if (uri == nullptr) return std::nullopt;
  char scheme[32], user[256], host[HTTP_MAX_HOST], resource[HTTP_MAX_URI];
  int port = 0;
  host[0] = '\0';
  const http_uri_status_t status =
      httpSeparateURI(HTTP_URI_CODING_NONE, uri, scheme, sizeof scheme, user, sizeof user, host,
                      sizeof host, &port, resource, sizeof resource);
  /* The parser takes scheme, user, host, port and resource in that order and stops at the
     first part it refuses: a bad port or resource comes after a host that parsed whole. */
  const bool host_parsed = status >= HTTP_URI_STATUS_OK || status == HTTP_URI_STATUS_BAD_PORT ||
                           status == HTTP_URI_STATUS_BAD_RESOURCE;
  if (!host_parsed || host[0] == '\0') return std::nullopt;
  return std::string(host);
}

}  // namespace morv::deviceprobe
