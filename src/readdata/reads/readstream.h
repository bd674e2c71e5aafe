// The read streams: sorted alignment records delivered one at a time, from
// one file or merged k-way from many, read ahead on the task queue, and
// written out in order. One include for their users:
//
//   ReadStream.h              the interface and the record hand-over
//   BamLess.h                 the record orders (coordinate, tag, name)
//   BamStream.h               one open file
//   AggregateReadStream.h     the k-way merge
//   AsyncReadStream.h         read-ahead in blocks on the task queue
//   HierarchicalReadStream.h  the grouped merge tree over many files
//   BamChunkImpl.h            a handle on one chunk of a chunk file
//   MultiChunkStream.h        one chunk file as one sorted stream
//   BlockStream.h             a stream copied to a writer in order
//   ChunkIndex.h              the ".chunks.idx" chunk list
//   merge_chunkfiles.h        chunk files merged into one sorted output
#pragma once

#include "readdata/reads/AggregateReadStream.h"
#include "readdata/reads/AsyncReadStream.h"
#include "readdata/reads/BamChunkImpl.h"
#include "readdata/reads/BamLess.h"
#include "readdata/reads/BamStream.h"
#include "readdata/reads/BlockStream.h"
#include "readdata/reads/ChunkIndex.h"
#include "readdata/reads/HierarchicalReadStream.h"
#include "readdata/reads/MultiChunkStream.h"
#include "readdata/reads/ReadStream.h"
#include "readdata/reads/merge_chunkfiles.h"
