// The recording file on its own: every record kind survives a trip through the file, a file
// cut short replays up to its last whole record and says so, and a file that is not ours (or
// newer than us) is refused with a reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <msgpack.hpp>

#include "record/format.hpp"
#include "record/recorder.hpp"
#include "record/recording_file.hpp"

namespace ladderscope::record {
namespace {

namespace fs = std::filesystem;

std::vector<Item> every_kind() {
  return {
      SegmentStart{0, "ABAT", "ws"},
      Entry{5, DepthUpdate{3, "ARCA", Operation::Update, Side::Ask, 4.25, 1200}},
      Entry{6, DepthUpdate{-1, "", Operation::Delete, Side::Bid, -0.5, 0}},
      Entry{1'000'000'000'000, TradeUpdate{"10:31:05", 4.26, 300, "NSDQ", Aggressor::None}},
      Entry{7, RtVolumeUpdate{1.5e9, 4.2512}},
      Entry{8, CompanyInfo{"Abat Corp", "Batteries", ""}},
      Entry{9, DepthStatusRecord{"No market depth permission"}},
      Entry{10, LuldUpdate{4.68, 3.83}},
      Entry{11, ConnectionChange{false}},
      Entry{12, ConnectionChange{true}},
      SegmentStart{13, "TSLA", "quic"},
      Entry{14,
            DepthUpdate{0, std::string(300, 'M'), Operation::Insert, Side::Bid, 1e300, INT64_MAX}},
  };
}

class RecordingFileTest : public ::testing::Test {
 protected:
  fs::path dir =
      fs::temp_directory_path() / ("record_test_" + std::to_string(::getpid()) + "_" +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override { fs::remove_all(dir); }

  // Flushed half way, as the recorder flushes every second.
  std::string write_file(const std::vector<Item>& items, bool finish = true) {
    const std::string path = (dir / "rec.lsr").string();
    auto writer = FileWriter::create(path, header());
    EXPECT_TRUE(writer) << writer.error().describe();
    for (std::size_t i = 0; i < items.size(); ++i) {
      EXPECT_TRUE(writer->write(items[i]));
      if (i == items.size() / 2) {
        EXPECT_TRUE(writer->flush());
      }
    }
    EXPECT_TRUE(finish ? writer->finish() : writer->flush());
    return path;
  }

  static Header header() {
    Header h;
    h.program = "0.5.27 (abc)";
    h.source = "ws";
    h.started_unix_ns = 1'700'000'000'123'456'789;
    return h;
  }

  struct ReadBack {
    std::vector<Item> items;
    bool truncated = false;
    std::optional<Error> error;
  };
  static ReadBack read_all(const std::string& path) {
    ReadBack back;
    auto reader = FileReader::open(path);
    if (!reader) {
      back.error = reader.error();
      return back;
    }
    EXPECT_EQ(reader->header(), header());
    for (;;) {
      auto item = reader->next();
      if (!item) {
        back.error = item.error();
        break;
      }
      if (!*item) break;
      back.items.push_back(std::move(**item));
    }
    back.truncated = reader->truncated();
    return back;
  }

  static std::string bytes_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::string file_with(const std::string& bytes, const std::string& name = "other") {
    const std::string path = (dir / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
};

TEST(RecordFormatTest, EveryKindRoundTripsAsPlainMessagePack) {
  for (const Item& item : every_kind()) {
    std::vector<std::uint8_t> bytes;
    append_item(bytes, item);
    auto decoded = decode_item(bytes);
    ASSERT_TRUE(std::holds_alternative<Decoded<Item>>(decoded));
    EXPECT_EQ(std::get<Decoded<Item>>(decoded).value, item);
    EXPECT_EQ(std::get<Decoded<Item>>(decoded).consumed, bytes.size());
    // Any MessagePack reader can read the body: one array, kind then time first.
    const msgpack::object_handle body =
        msgpack::unpack(reinterpret_cast<const char*>(bytes.data()) + 4, bytes.size() - 4);
    ASSERT_EQ(body->type, msgpack::type::ARRAY);
    EXPECT_GE(body->via.array.size, 3u);
    // Every shorter prefix is incomplete, never misread.
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
      EXPECT_TRUE(std::holds_alternative<NeedMore>(
          decode_item(std::span<const std::uint8_t>(bytes).first(cut))))
          << cut;
    }
  }
}

// The writer packs by hand; any MessagePack packer would have chosen the same bytes, at every
// integer width on either side of each boundary.
TEST(RecordFormatTest, IntegersTakeThePackersCompactForms) {
  const std::int64_t values[] = {
      0,  127, 128, 255,  256,  65535,  65536,  4294967295, 4294967296,           INT64_MAX,
      -1, -32, -33, -128, -129, -32768, -32769, INT32_MIN,  INT64_C(-2147483649), INT64_MIN};
  for (const std::int64_t value : values) {
    std::vector<std::uint8_t> ours;
    append_entry(ours, value, DepthUpdate{7, "ARCA", Operation::Update, Side::Ask, 4.25, value});
    msgpack::sbuffer theirs;
    msgpack::packer<msgpack::sbuffer> packer(theirs);
    packer.pack_array(8);
    packer.pack(1).pack(value).pack(7).pack(std::string("ARCA")).pack(1).pack(1);
    packer.pack_double(4.25).pack(value);
    ASSERT_EQ(ours.size(), theirs.size() + 4) << value;
    EXPECT_TRUE(std::equal(ours.begin() + 4, ours.end(),
                           reinterpret_cast<const std::uint8_t*>(theirs.data())))
        << value;
  }
}

TEST(RecordFormatTest, DamagedItemsAreErrorsNotRecords) {
  std::vector<std::uint8_t> good;
  append_item(good, Entry{5, LuldUpdate{1.0, 2.0}});
  const std::vector<std::vector<std::uint8_t>> damaged = {
      {0, 0, 0, 0},                          // empty body
      {0xff, 0xff, 0xff, 0x7f, 0x90},        // impossible length
      {1, 0, 0, 0, 0xc0},                    // not an array
      {3, 0, 0, 0, 0x92, 0x63, 0x00},        // unknown kind 99
      {4, 0, 0, 0, 0x93, 0x07, 0x00, 0x01},  // connection with an integer for up
  };
  for (const auto& bytes : damaged) {
    EXPECT_TRUE(std::holds_alternative<Error>(decode_item(bytes)));
  }
  good[4] = 0x95;  // claims one field more than it has
  EXPECT_TRUE(std::holds_alternative<Error>(decode_item(good)));
}

TEST_F(RecordingFileTest, ItemsComeBackInOrderWithTheHeader) {
  const auto back = read_all(write_file(every_kind()));
  EXPECT_FALSE(back.error);
  EXPECT_FALSE(back.truncated);
  EXPECT_EQ(back.items, every_kind());
}

TEST_F(RecordingFileTest, AFileCutAnywhereReplaysItsWholeRecordsAndSaysItWasCut) {
  std::vector<Item> items = {SegmentStart{0, "ABAT", "ws"}};
  for (int i = 0; i < 5000; ++i) {
    items.push_back(
        Entry{i, DepthUpdate{i % 10, "MM", Operation::Update, Side::Bid, 1.0 + i, 100 + i}});
  }
  // A killed recorder leaves a stream without its end: everything flushed is there.
  const auto unfinished = read_all(write_file(items, /*finish=*/false));
  EXPECT_TRUE(unfinished.truncated);
  EXPECT_EQ(unfinished.items, items);

  // The same items flushed every 50, noting the file's size after each flush: a cut at or after
  // such a size must give back at least the items written before that flush.
  const std::string path = (dir / "flushed.lsr").string();
  std::vector<std::pair<std::size_t, std::size_t>> flushed;  // file bytes, items before them
  {
    auto writer = FileWriter::create(path, header());
    ASSERT_TRUE(writer) << writer.error().describe();
    ASSERT_TRUE(writer->flush());
    flushed.emplace_back(fs::file_size(path), 0);
    for (std::size_t i = 0; i < items.size(); ++i) {
      ASSERT_TRUE(writer->write(items[i]));
      if ((i + 1) % 50 == 0) {
        ASSERT_TRUE(writer->flush());
        flushed.emplace_back(fs::file_size(path), i + 1);
      }
    }
    ASSERT_TRUE(writer->finish());
  }
  const std::string flushed_whole = bytes_of(path);
  ASSERT_GT(flushed_whole.size(), flushed.back().first);

  // Five hundred cuts spread over the file, every cut inside the header, and the bytes on
  // either side of every flush.
  std::vector<std::size_t> cuts;
  const std::size_t stride = std::max<std::size_t>(1, flushed_whole.size() / 500);
  for (std::size_t cut = 0; cut < flushed_whole.size(); cut += stride) cuts.push_back(cut);
  for (std::size_t cut = 0; cut < flushed.front().first; ++cut) cuts.push_back(cut);
  for (const auto& [bytes, count] : flushed) {
    for (const std::size_t cut : {bytes - 1, bytes, bytes + 1}) {
      if (cut < flushed_whole.size()) cuts.push_back(cut);
    }
  }
  for (const std::size_t cut : cuts) {
    const auto back = read_all(file_with(flushed_whole.substr(0, cut), "cut"));
    if (cut < flushed.front().first) {  // not even the header
      EXPECT_TRUE(back.error) << cut;
      continue;
    }
    ASSERT_FALSE(back.error) << cut << ": " << back.error->describe();
    EXPECT_TRUE(back.truncated) << cut;
    ASSERT_LE(back.items.size(), items.size()) << cut;
    EXPECT_TRUE(std::equal(back.items.begin(), back.items.end(), items.begin())) << cut;
    std::size_t owed = 0;
    for (const auto& [bytes, count] : flushed) {
      if (bytes <= cut) owed = count;
    }
    EXPECT_GE(back.items.size(), owed) << "cut at " << cut;
  }
}

TEST_F(RecordingFileTest, ForeignOrNewerFilesAreRefusedWithAReason) {
  Header future = header();
  future.version = format_version + 1;
  const std::string newer_path = file_with("", "newer");
  {
    // The newer header written through a real stream, as a newer program would.
    auto writer = FileWriter::create(newer_path, future);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->finish());
  }
  const auto refused_newer = read_all(newer_path);
  ASSERT_TRUE(refused_newer.error);
  EXPECT_NE(refused_newer.error->describe().find("format version 2, newer than this program"),
            std::string::npos)
      << refused_newer.error->describe();

  Header other = header();
  other.format = "someone-else";
  const std::string other_path = (dir / "other.zst").string();
  {
    auto writer = FileWriter::create(other_path, other);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->finish());
  }
  for (const std::string& path :
       {file_with("", "empty"), file_with("date,price\n1,2\n", "csv"), other_path}) {
    const auto back = read_all(path);
    ASSERT_TRUE(back.error) << path;
    EXPECT_EQ(back.error->describe(), path + " is not a recording of this program");
  }
  const auto missing = read_all((dir / "missing").string());
  ASSERT_TRUE(missing.error);
  EXPECT_NE(missing.error->describe().find("No such file"), std::string::npos);
}

TEST_F(RecordingFileTest, RecorderWritesSegmentsAndRecordsFromTaps) {
  const std::string path = (dir / "rec.lsr").string();
  {
    auto recorder = Recorder::start(path, header(), [](const std::string&) {});
    ASSERT_TRUE(recorder);
    const Tap first(*recorder, "ABAT", "ws");
    first.put_all(std::vector<DepthUpdate>{{1, "", Operation::Insert, Side::Bid, 1.0, 5}});
    first.put(std::optional<CompanyInfo>());  // changes nothing: not recorded
    first.put(DepthStatus("refused"));
    const Tap second(*recorder, "TSLA", "quic");
    first.put(LuldUpdate{1.0, 2.0});  // the first session draining after its end: left out
    second.put_connection(true);
  }
  const auto back = read_all(path);
  ASSERT_FALSE(back.error);
  EXPECT_FALSE(back.truncated);
  ASSERT_EQ(back.items.size(), 5u);
  EXPECT_EQ(std::get<SegmentStart>(back.items[0]).symbol, "ABAT");
  EXPECT_EQ(std::get<Entry>(back.items[2]).record, Record(DepthStatusRecord{"refused"}));
  EXPECT_EQ(std::get<SegmentStart>(back.items[3]).symbol, "TSLA");
  EXPECT_EQ(std::get<Entry>(back.items[4]).record, Record(ConnectionChange{true}));
}

TEST_F(RecordingFileTest, RecorderCountsWhatItDropsAndStopsOnAFullDisk) {
  std::vector<std::string> warnings;
  std::mutex warnings_mutex;
  const auto warn = [&](const std::string& text) {
    std::lock_guard lock(warnings_mutex);
    warnings.push_back(text);
  };
  {
    Recorder::Options tiny;
    tiny.capacity_bytes = 1;                                 // full once the segment start is in
    tiny.poll_interval = std::chrono::milliseconds(60'000);  // the writer takes nothing before
    auto recorder = Recorder::start((dir / "rec.lsr").string(), header(), warn, tiny);
    ASSERT_TRUE(recorder);
    const Tap tap(*recorder, "ABAT", "ws");  // the segment start is queued, never dropped
    tap.put_all(std::vector<RtVolumeUpdate>(10));
    EXPECT_EQ((*recorder)->dropped(), 10u);
  }
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "Recording fell behind: 10 records dropped");
  const auto kept = read_all((dir / "rec.lsr").string());
  ASSERT_EQ(kept.items.size(), 1u);
  EXPECT_EQ(std::get<SegmentStart>(kept.items[0]).symbol, "ABAT");

  warnings.clear();
  {
    auto recorder = Recorder::start("/dev/full", header(), warn);
    ASSERT_TRUE(recorder);
    Tap(*recorder, "ABAT", "ws").put_all(std::vector<RtVolumeUpdate>(10));
  }
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "Recording stopped: cannot write /dev/full: No space left on device");

  auto refused = Recorder::start((dir / "no" / "such" / "dir").string(), header(), warn);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().describe(),
            "cannot record to " + (dir / "no/such/dir").string() + ": No such file or directory");
}

}  // namespace
}  // namespace ladderscope::record
