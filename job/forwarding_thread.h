// Worker threads of a job in their interim form: each moves the packets of its input pipes
// to its output pipes unchanged, sheet by sheet, until the release-unit packet that ends
// the job (the demultiplexer also passes each front payload to its rear output as the
// rear side's bytes). The image-process, JPEG, demultiplexer and IR/UV stages replace
// them one by one.
#pragma once

unsigned JpegEncodeThread(void* param);
unsigned ImageProcessThread(void* param);
unsigned JpegDecodeThread(void* param);
unsigned IrUvSplitterThread(void* param);
unsigned DemuxThread(void* param);
