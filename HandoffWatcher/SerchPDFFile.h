// One scan of the preview spool folder: every complete PDF without the handled mark is handed
// off to the preview launcher and then marked.
#pragma once

/// Scans the spool folder once. 0 when the folder was read to its end, else a negative errno.
int SerchPDFFile();
