// SPDX-License-Identifier: Apache-2.0
// The host's FireWire frame codec and job table against byte fixtures: replies in any pieces,
// replies that break the protocol, frames cut short by a close, a second open, too many jobs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MORVCommonLib/fw_codec.h"

namespace {

using morv::fw::HostCodec;
namespace codes = morv::codes;

// Drives the host codec and the job table directly, with no socket or printer. Reply bytes go into
// HostCodec through Consume or through its own receive buffer, and the tests read back what it
// understood. On the way out the codec supplies header bytes and counts payload, so QueueData
// takes only a length and Wrote reports how much of a write was payload. The helpers build the
// expected frames: one type byte, a four-byte big-endian length, then the payload.
std::string Bytes(std::span<const uint8_t> bytes) {
  return {bytes.begin(), bytes.end()};
}

// The result only borrows the string's bytes. A temporary such as a substr lives to the end of the
// full expression, long enough for a Consume call but not for a span that is kept.
std::span<const uint8_t> Span(const std::string& bytes) {
  return {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
}

// Reply frames as the printer writes them.
std::string Frame(char type, const std::string& payload) {
  // The length counts the payload alone, not the five header bytes: Frame('J', U32(7)) is nine
  // bytes long with a length of 4.
  const auto n = static_cast<uint32_t>(payload.size());
  return std::string{type, static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                     static_cast<char>(n >> 8), static_cast<char>(n)} +
         payload;
}
// Most significant byte first: 70000 becomes 00 01 11 70 in hexadecimal.
std::string U32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}
std::string State(uint32_t state, uint32_t status) {
  return Frame('S', U32(state) + U32(status));
}

// The defaulted comparison covers every field, so each case also states what a reply must leave
// untouched.
struct Heard {
  uint32_t state, status;
  bool granted, ended, bad;
  uint32_t replies;
  bool operator==(const Heard&) const = default;
};

Heard What(const HostCodec& c) {
  return {c.state(), c.printer_status(), c.granted(), c.ended(), c.bad_reply(), c.replies()};
}

TEST(HostCodec, RepliesMeanTheSameInEveryPiecing) {
  // A reply counts only once it is whole: in the cut-short case 7 of the 9 bytes arrive, so
  // nothing is granted and replies stays 0, but that is not an error.
  const struct {
    const char* name;
    std::string bytes;
    Heard heard;
  } cases[] = {
      {"state", State(3, 1001), {3, 1001, false, false, false, 1}},
      {"granted, then ended",
       Frame('J', U32(7)) + Frame('E', U32(7)),
       {0, 0, true, true, false, 2}},
      {"latest state wins",
       State(1, 0) + Frame('J', U32(1)) + State(2, 1004),
       {2, 1004, true, false, false, 3}},
      {"a frame cut short waits", Frame('J', U32(1)).substr(0, 7), {0, 0, false, false, false, 0}},
      {"unknown type", Frame('Z', ""), {0, 0, false, false, true, 0}},
      {"state of the wrong size", Frame('S', U32(3)), {0, 0, false, false, true, 0}},
      {"job of the wrong size", Frame('J', U32(1) + U32(2)), {0, 0, false, false, true, 0}},
      {"host frame from the printer", Frame('D', "x"), {0, 0, false, false, true, 0}},
      {"huge length, refused at the header",
       Frame('S', "").substr(0, 1) + "\xff\xff\xff\xff",
       {0, 0, false, false, true, 0}},
      {"bad after good: what came before stands",
       Frame('J', U32(1)) + Frame('Z', "") + State(3, 1),
       {0, 0, true, false, true, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostCodec whole;
    EXPECT_EQ(whole.Consume(Span(c.bytes)), !c.heard.bad);
    EXPECT_EQ(What(whole), c.heard);
    // Split at every byte: the same replies.
    for (size_t cut = 1; cut < c.bytes.size(); ++cut) {
      HostCodec split;
      split.Consume(Span(c.bytes.substr(0, cut)));
      // The second piece is fed even when the first was already refused, so a bad reply must
      // stick. In the last case a cut after byte 14 delivers a valid state frame on its own, and
      // it must change nothing.
      split.Consume(Span(c.bytes.substr(cut)));
      EXPECT_EQ(What(split), c.heard) << "cut at " << cut;
    }
    // One byte per read, into the codec's own buffer, which always has room.
    HostCodec bytewise;
    for (const char byte : c.bytes) {
      const std::span<uint8_t> room = bytewise.ReceiveSpace();
      ASSERT_FALSE(room.empty());
      room[0] = static_cast<uint8_t>(byte);
      if (!bytewise.Received(1)) break;  // the transport reads no further either
    }
    EXPECT_EQ(What(bytewise), c.heard);
  }
}

TEST(HostCodec, FramesGoOutHeaderThenPayloadInAnyPieces) {
  HostCodec c;
  c.QueueOpen();
  EXPECT_EQ(Bytes(c.HeaderLeft()), Frame('O', ""));
  // Wrote takes all bytes written but returns only the payload among them, so a header alone
  // yields 0.
  EXPECT_EQ(c.Wrote(5), 0u);
  ASSERT_TRUE(c.AtFrameBoundary());

  c.QueueData(70000);
  EXPECT_EQ(Bytes(c.HeaderLeft()), Frame('D', "").substr(0, 1) + U32(70000));
  EXPECT_EQ(c.Wrote(2), 0u);  // part of the header
  // The two bytes written were the type and the first length byte; three length bytes remain.
  EXPECT_EQ(Bytes(c.HeaderLeft()), U32(70000).substr(1));
  EXPECT_EQ(c.PayloadChunk(100000), 70000u);
  EXPECT_EQ(c.Wrote(3 + 65536), 65536u);  // the header's rest and payload in one write
  EXPECT_TRUE(c.HeaderLeft().empty());
  // 70000 - 65536 leaves 4464 bytes: the chunk is capped by the rest of the frame, however much
  // the caller offers.
  EXPECT_EQ(c.PayloadChunk(100000), 70000u - 65536);
  EXPECT_FALSE(c.AtFrameBoundary());
  EXPECT_EQ(c.Wrote(70000 - 65536), 70000u - 65536);
  EXPECT_TRUE(c.AtFrameBoundary());

  EXPECT_EQ(c.QueueClose(), codes::kNoErr);
  EXPECT_EQ(Bytes(c.HeaderLeft()), Frame('C', ""));
  EXPECT_EQ(Bytes(HostCodec::AbortFrame()), Frame('A', ""));
}

// A close frame sent inside a data frame would be taken for payload, so QueueClose then returns
// kJobIncomplete and leaves the pending header as it was. A data frame of 3 bytes is 8 bytes long:
// Wrote(8) completes it, Wrote(7) lacks one payload byte, and Wrote(2) stops within the header.
TEST(HostCodec, CloseEndsTheJobOnlyAtAFrameBoundary) {
  const struct {
    const char* name;
    void (*before)(HostCodec&);
    bool boundary;  // before the close: an abort frame may go out
    int32_t result;
    std::string header_left;  // after the close
  } cases[] = {
      {"nothing sent", [](HostCodec&) {}, true, codes::kNoErr, Frame('C', "")},
      {"after a whole data frame",
       [](HostCodec& c) {
         c.QueueData(3);
         c.Wrote(8);
       },
       true, codes::kNoErr, Frame('C', "")},
      {"data header half-sent",
       [](HostCodec& c) {
         c.QueueData(3);
         c.Wrote(2);
       },
       false, codes::kJobIncomplete, U32(3).substr(1)},
      {"payload short of its length (incomplete job)",
       [](HostCodec& c) {
         c.QueueData(3);
         c.Wrote(7);
       },
       false, codes::kJobIncomplete, ""},
      {"close again while its header is half-out",
       [](HostCodec& c) {
         // A second close must not start the header again: after 3 of 5 bytes, the last two length
         // bytes are still what has to go out.
         c.QueueClose();
         c.Wrote(3);
       },
       false, codes::kNoErr, std::string(2, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostCodec codec;
    c.before(codec);
    EXPECT_EQ(codec.AtFrameBoundary(), c.boundary);
    EXPECT_EQ(codec.QueueClose(), c.result);
    EXPECT_EQ(Bytes(codec.HeaderLeft()), c.header_left);
  }
}

TEST(JobTable, OneFramedJobPerPrinterAndAtMostSixteen) {
  // The table is a template over its link type, so an empty struct is enough to test its rules.
  struct Link {};
  morv::fw::JobTable<Link> jobs;
  const morv::fw::Guid a{1, 2, 3, 4, 5, 6, 7, 8}, b{8, 7, 6, 5, 4, 3, 2, 1};

  const uint32_t framed = jobs.Add(a, true, std::make_unique<Link>());
  EXPECT_EQ(jobs.CanOpen(a), codes::kJobAlreadyOpen) << "a second open of a framed printer";
  EXPECT_EQ(jobs.CanOpen(b), codes::kNoErr);
  jobs.Add(b, false, std::make_unique<Link>());
  EXPECT_EQ(jobs.CanOpen(b), codes::kNoErr) << "raw nodes take several jobs";

  std::vector<uint32_t> handles{framed};
  // The table already holds one framed and one raw job; raw jobs for b fill it up to the limit.
  while (jobs.size() < morv::fw::JobTable<Link>::kMaxJobs) {
    handles.push_back(jobs.Add(b, false, std::make_unique<Link>()));
  }
  EXPECT_EQ(jobs.CanOpen(b), codes::kTooManyJobs);
  // The limit is checked before the rule for framed printers: a still has its job open, yet the
  // answer is kTooManyJobs.
  EXPECT_EQ(jobs.CanOpen(a), codes::kTooManyJobs);
  for (const uint32_t h : handles) {
    EXPECT_NE(h, 0u);
    EXPECT_NE(jobs.Find(h), nullptr);
  }
  // No job gets handle 0, so looking it up finds nothing.
  EXPECT_EQ(jobs.Find(0), nullptr);

  jobs.Remove(framed);
  EXPECT_EQ(jobs.Find(framed), nullptr);
  // Removing the job lifts both obstacles at once: the table is below its limit and a has no open
  // job.
  EXPECT_EQ(jobs.CanOpen(a), codes::kNoErr);
  // With a reused number, a caller still holding the old handle would reach someone else's job.
  EXPECT_NE(jobs.Add(a, true, std::make_unique<Link>()), framed) << "handles are not reused";
}

}  // namespace
