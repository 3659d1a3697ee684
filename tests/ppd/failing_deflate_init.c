// SPDX-License-Identifier: Apache-2.0
/* Preloaded into the writer to make zlib's initialisation fail, as it does without memory. */
#include <zlib.h>

int deflateInit_(z_streamp strm, int level, const char* version, int stream_size) {
  (void)strm;
  (void)level;
  (void)version;
  (void)stream_size;
  return Z_MEM_ERROR;
}
