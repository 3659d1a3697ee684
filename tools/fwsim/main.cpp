// SPDX-License-Identifier: Apache-2.0
// morv-fwsim: a FireWire printer simulator. It publishes printers in the I/O registry folder
// tree the way the FireWire driver does, takes jobs over each printer's `data` socket (the
// framed protocol, its own copy in wire.h), stores every job byte for byte, and can be
// told while running to act busy, stop with a printer status code, go away and come back.
//
// Usage:
//   morv-fwsim --jobs DIR [--printer NAME=GUID]... [--control PATH] [--registry DIR]
//   morv-fwsim ctl CONTROL_SOCKET COMMAND [ARGS...]
//
//   --jobs DIR        where received jobs go (created when missing)
//   --printer N=G     publish a printer named N with GUID text G (16 hexadecimal digits, the
//                     form of the device URI "morvbe://N/G/?fw"); repeatable. Default: one
//                     printer "Torvi Sim Plotter (FW)=0123456789abcdef".
//   --control PATH    control socket (default DIR/control.sock); it appears once every
//                     printer is published, so its presence means "ready"
//   --registry DIR    registry root (default $MORV_ROOT/run/MORV/IORegistry)
//
// Registry entries: ROOT/fwK/GUID (8 raw bytes, the GUID text read as a little-endian number),
// ROOT/fwK/unit0/Printer_Name, ROOT/fwK/unit0/lun0/IOClass
// (torvins_MORV_iokit_FWPrintClassDriverLUN) and ROOT/fwK/unit0/lun0/data (the socket); K is
// the first free number, so several simulators can share one registry.
//
// Jobs: DIR/job-NNNN.prn holds a job's bytes (removed again when the job brought none), and
// DIR/job-NNNN.end, written when the job ends, holds one line "completed BYTES PRINTER" or
// "aborted BYTES PRINTER" (PRINTER is the printer's index). Events are logged on stdout.
//
// Control commands (one line per connection to the control socket; the reply is zero or more
// lines, then "ok" or "error: TEXT"). An optional first word "printer=N" picks the printer
// (index in --printer order, default 0):
//   busy SECONDS         refuse new jobs and pause the running one for SECONDS
//   stop CODE [SECONDS]  halt with printer status CODE (decimal) until "ready" or SECONDS pass
//   warn CODE [SECONDS]  keep printing but report printer status CODE
//   ready                clear busy, stop and warn
//   vanish [BYTES]       go away now (or once the running job has brought BYTES bytes): drop
//                        the connections and withdraw the registry entry
//   return               publish the entry again
//   junk [BYTES|close]   send the running job's host one frame the protocol does not allow,
//                        once (after the job brought BYTES bytes, default at once), or
//                        answer the next close with it instead of 'E' (the job is stored)
//   status               one line per printer: index, state, code, published, jobs stored,
//                        and the status code's printer-state-reasons keyword when it has one
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/paths.h"
#include "tools/fwsim/control_client.h"
#include "tools/fwsim/simulator.h"

namespace {

constexpr char kDefaultPrinter[] = "Torvi Sim Plotter (FW)=0123456789abcdef";

int Usage() {
  std::fprintf(stderr,
               "usage: morv-fwsim --jobs DIR [--printer NAME=GUID]... [--control PATH] "
               "[--registry DIR]\n"
               "       morv-fwsim ctl CONTROL_SOCKET COMMAND [ARGS...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc >= 2 && std::strcmp(argv[1], "ctl") == 0) return morv::sim::RunControlClient(argc, argv);

  std::string jobs, control, registry = morv::paths::IORegistryRoot();
  std::vector<std::string> printers;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return Usage();
    const std::string value = argv[++i];
    if (arg == "--jobs") {
      jobs = value;
    } else if (arg == "--printer") {
      printers.push_back(value);
    } else if (arg == "--control") {
      control = value;
    } else if (arg == "--registry") {
      registry = value;
    } else {
      return Usage();
    }
  }
  if (jobs.empty()) return Usage();
  if (control.empty()) control = jobs + "/control.sock";
  if (printers.empty()) printers.emplace_back(kDefaultPrinter);

  morv::sim::Simulator sim(registry, jobs, control);
  for (const auto& printer_arg : printers) {
    if (!sim.AddPrinter(printer_arg)) {
      std::fprintf(stderr, "morv-fwsim: bad printer \"%s\" (want NAME=16 hex digits)\n",
                   printer_arg.c_str());
      return 2;
    }
  }
  return sim.Run();
}
