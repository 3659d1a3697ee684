// SPDX-License-Identifier: Apache-2.0
// Torvi Yro Preview: the preview application the launcher starts (see README, "The preview
// application").
#include <glib-unix.h>

#include "YroPreview/windows.h"

int main(int argc, char* argv[]) {
  auto app = morv::yropreview::PreviewApp::create();
  // SIGTERM and SIGINT end the application cleanly, its windows closed.
  for (int sig : {SIGTERM, SIGINT}) {
    g_unix_signal_add(
        sig,
        [](gpointer data) -> gboolean {
          static_cast<morv::yropreview::PreviewApp*>(data)->quit();
          return G_SOURCE_CONTINUE;
        },
        app.get());
  }
  return app->run(argc, argv);
}
