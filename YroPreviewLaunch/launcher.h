// SPDX-License-Identifier: Apache-2.0
// The launcher's steps: where the preview application's bundle is, whether it runs, starting
// it, awaiting its wake-up and posting the job (main.cpp puts them in order).
#pragma once

#include <chrono>
#include <string>

#include "platform/notification_center.h"

namespace morv::launcher {

/// The application bundle's folder name, looked for beside argument 0.
inline constexpr char kApplicationBundleName[] = "Torvi Yro Preview.app";
/// Arguments needed to post the job (argv[0] to argv[3]).
inline constexpr int kJobArgumentCount = 4;
/// The wait for the wake-up: 601 steps of one tick (1/60 s), about ten seconds.
inline constexpr int kWakeupTicks = 601;
inline constexpr std::chrono::microseconds kTick(1'000'000 / 60);
/// The bundle path is handed to the start as text of at most 1023 bytes and a zero.
inline constexpr size_t kBundlePathBufferSize = 1024;

/// True when the driver's installation folder exists.
bool InstallationFolderExists();

/// The bundle path: argument 0 without its last path component, then the bundle's name.
/// False when argument 0 is not UTF-8 or empty (no path can be made of it).
bool ApplicationBundlePath(const char* argument0, std::string* bundle_path);

/// True when a process runs the executable of the bundle: same creator code and same
/// executable path. Any failure counts as not running.
bool IsApplicationRunning(const std::string& bundle_path);

/// Starts the application bundle; a path that does not fit the buffer starts nothing.
void OpenApplication(const std::string& bundle_path);

/// The wake-up callback: sets the flag at `observer` (a uint8_t) for the application's wake-up
/// only.
void z_CFWaitWakeupCallback(platform::NotificationCenter*, void* observer, const std::string& name,
                            const std::string& object, const platform::NotificationDictionary&);

/// Posts the job of argv[1] to argv[3] under the name its preview mode selects; nothing when
/// the mode or the name is missing, or there is no center.
void PostJob(platform::NotificationCenter* center, char** argv);

}  // namespace morv::launcher
