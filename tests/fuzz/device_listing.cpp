// SPDX-License-Identifier: Apache-2.0
// Fuzz target: morvbe's device listing over an I/O registry built from the input.
//
// The input describes up to 4 printers, each as
//   flags (bit 0: publish Printer_Name, bit 1: publish GUID), name length, name bytes,
//   GUID length (0 to 15), GUID bytes
// (a short input ends the last printer early). Each is published as the FireWire driver does
// (fwN/GUID, fwN/unit0/Printer_Name, fwN/unit0/lun0/IOClass) under a private MORV_ROOT.
//
// What cupsd and the library need of every listed line: it is one line of printable UTF-8
// that CUPS splits into class, URI and quoted fields (backslash escapes), and its URI is taken
// by the library as the FireWire printer with the GUID that was published. A printer with an
// 8-byte GUID and a plain name is always listed.
#include <cups/backend.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "MORVCommonLib/device_uri.h"
#include "common/fw_printer.h"
#include "common/utf8.h"
#include "morvbe/morvbe.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr size_t kMaxPrinters = 4;
constexpr char kLunClass[] = "torvins_MORV_iokit_FWPrintClassDriverLUN\n";
constexpr std::string_view kFirstLine = "direct morvbe \"Unknown\" \"FireWire\"\n";

struct Printer {
  bool has_name = false;
  bool has_guid = false;
  std::string name;
  std::string guid;
};

// Reads the printers the input describes.
std::vector<Printer> Describe(const uint8_t* data, size_t size) {
  std::vector<Printer> printers;
  size_t at = 0;
  auto take = [&](size_t n) {
    n = std::min(n, size - at);
    std::string bytes(reinterpret_cast<const char*>(data) + at, n);
    at += n;
    return bytes;
  };
  while (at < size && printers.size() < kMaxPrinters) {
    Printer p;
    const uint8_t flags = data[at++];
    p.has_name = flags & 1;
    p.has_guid = flags & 2;
    if (at < size) p.name = take(data[at++]);
    if (at < size) p.guid = take(data[at++] % 16);
    printers.push_back(std::move(p));
  }
  return printers;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  FUZZ_CHECK(fd >= 0);
  FUZZ_CHECK(write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
  close(fd);
}

std::string g_root;      // the private MORV_ROOT
std::string g_registry;  // $MORV_ROOT/run/MORV/IORegistry

void Publish(const std::vector<Printer>& printers) {
  FUZZ_CHECK(mkdir(g_registry.c_str(), 0755) == 0);
  for (size_t i = 0; i < printers.size(); ++i) {
    const std::string device = g_registry + "/fw" + std::to_string(i);
    FUZZ_CHECK(mkdir(device.c_str(), 0755) == 0);
    FUZZ_CHECK(mkdir((device + "/unit0").c_str(), 0755) == 0);
    FUZZ_CHECK(mkdir((device + "/unit0/lun0").c_str(), 0755) == 0);
    WriteFile(device + "/unit0/lun0/IOClass", kLunClass);
    if (printers[i].has_guid) WriteFile(device + "/GUID", printers[i].guid);
    if (printers[i].has_name) WriteFile(device + "/unit0/Printer_Name", printers[i].name);
  }
}

void Withdraw(size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const std::string device = g_registry + "/fw" + std::to_string(i);
    unlink((device + "/unit0/lun0/IOClass").c_str());
    unlink((device + "/unit0/Printer_Name").c_str());
    unlink((device + "/GUID").c_str());
    rmdir((device + "/unit0/lun0").c_str());
    rmdir((device + "/unit0").c_str());
    FUZZ_CHECK(rmdir(device.c_str()) == 0);
  }
  FUZZ_CHECK(rmdir(g_registry.c_str()) == 0);
}

// Splits one listing line as cups-deviced does: class, URI, then quoted fields in which a
// backslash escapes the next character. False when the line does not have that form.
bool SplitLine(std::string_view line, std::string* uri, std::vector<std::string>* fields) {
  const size_t space = line.find(' ');
  if (space == std::string_view::npos || line.substr(0, space) != "direct") return false;
  line.remove_prefix(space + 1);
  const size_t end = line.find(' ');
  if (end == std::string_view::npos || end == 0) return false;
  *uri = std::string(line.substr(0, end));
  line.remove_prefix(end);
  fields->clear();
  while (!line.empty()) {
    if (line.size() < 3 || line[0] != ' ' || line[1] != '"') return false;
    line.remove_prefix(2);
    std::string field;
    for (;;) {
      if (line.empty()) return false;
      const char c = line[0];
      line.remove_prefix(1);
      if (c == '"') break;
      if (c == '\\') {
        if (line.empty()) return false;
        field += line[0];
        line.remove_prefix(1);
      } else {
        field += c;
      }
    }
    fields->push_back(std::move(field));
  }
  return true;
}

// A name that no listing has any reason to leave out or change: printable ASCII without
// quotes, backslashes or the "(FW)" mark.
bool IsPlainName(const std::string& name) {
  if (name.empty() || name.size() > morv::lib::kMaxPrinterNameBytes) return false;
  for (char c : name) {
    if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') return false;
  }
  return name.find("(FW)") == std::string::npos;
}

// True when the printer's published properties give the name and GUID of `uri`.
bool Carries(const Printer& p, const morv::lib::FireWireURI& uri) {
  morv::fw::Printer checked;
  return p.has_name && p.has_guid && morv::fw::MakePrinter(p.name, p.guid, &checked) &&
         checked.name == uri.name &&
         std::equal(checked.guid.begin(), checked.guid.end(), uri.guid.begin());
}

void RemoveRoot() {
  rmdir((g_root + "/run/MORV").c_str());
  rmdir((g_root + "/run").c_str());
  rmdir(g_root.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* tmp = std::getenv("TMPDIR");
  std::string folder =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/morv-fuzz-listing-XXXXXX";
  FUZZ_CHECK(mkdtemp(folder.data()) != nullptr);
  g_root = folder;
  FUZZ_CHECK(mkdir((g_root + "/run").c_str(), 0755) == 0);
  FUZZ_CHECK(mkdir((g_root + "/run/MORV").c_str(), 0755) == 0);
  g_registry = g_root + "/run/MORV/IORegistry";
  std::atexit(RemoveRoot);
  setenv("MORV_ROOT", g_root.c_str(), 1);
  setenv("MORV_SYSTEM_VERSION", "10.6.8", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<Printer> printers = Describe(data, size);
  Publish(printers);
  std::string listing;
  {
    morv::test::fuzz::StdoutCapture capture;
    FUZZ_CHECK(morv::backend::ListDevices() == CUPS_BACKEND_OK);
    listing = capture.Take();
  }
  Withdraw(printers.size());

  /* The backend's own line first, then one line per printer. */
  FUZZ_CHECK(listing.starts_with(kFirstLine));
  std::string_view rest = std::string_view(listing).substr(kFirstLine.size());
  FUZZ_CHECK(rest.empty() || rest.back() == '\n');
  size_t next_printer = 0;  // lines come in registry order
  std::vector<bool> listed(printers.size(), false);
  while (!rest.empty()) {
    const size_t newline = rest.find('\n');
    const std::string_view line = rest.substr(0, newline);
    rest.remove_prefix(newline + 1);

    FUZZ_CHECK(morv::IsValidUtf8(line));
    for (char c : line) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
    std::string uri;
    std::vector<std::string> fields;
    FUZZ_CHECK(SplitLine(line, &uri, &fields));
    FUZZ_CHECK(fields.size() >= 3 && fields.size() <= 4);

    morv::lib::FireWireURI parsed;
    FUZZ_CHECK(morv::lib::ParseFireWireURI(uri, &parsed));
    // The line belongs to the next printer that carries its GUID and name (printers may
    // share a GUID).
    while (next_printer < printers.size() && !Carries(printers[next_printer], parsed)) {
      ++next_printer;
    }
    FUZZ_CHECK(next_printer < printers.size());
    listed[next_printer++] = true;
  }

  /* Listed exactly when the one check of the listing and the transport takes the printer. */
  for (size_t i = 0; i < printers.size(); ++i) {
    const Printer& p = printers[i];
    morv::fw::Printer checked;
    FUZZ_CHECK(listed[i] ==
               (p.has_name && p.has_guid && morv::fw::MakePrinter(p.name, p.guid, &checked)));
    if (p.has_name && p.has_guid && p.guid.size() == 8 && IsPlainName(p.name)) {
      FUZZ_CHECK(listed[i] && checked.name == p.name);
    }
  }
  return 0;
}
