// The frames record and the other slot contents as bytes: what a record
// keeps, and what a reader refuses (damaged, cut, oversized and hostile).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "slots/slot_format.h"

namespace vm {
namespace {

// These tests turn slot contents into bytes and back. A filled record, font, backlog or marker
// goes through its encoder, the decoder must return the same values, and then spoiled bytes or
// fields must be refused. SampleRecord returns a fresh valid picture record by value on each call,
// so a test can change its own copy without touching the others. Encoders accept values that
// decoders refuse, which lets the tests build bad contents with the ordinary encoder and change
// single bytes only for damage to headers and sizes.
FrameRecord SampleRecord() {
  FrameRecord r;
  r.kind = SavedKind::kPicture;
  r.identity = 3;
  r.command = "CreateColor(\"box\",1,0,0,100,100,RED);";
  r.file = "start.txt";
  r.name = "box";
  r.parent = "scene";
  r.alias = "held";
  r.process_index = 0;
  r.fields[kFieldPriority] = 7;
  r.fields[kFieldX] = -12;
  r.transform = SavedTransform{};
  r.transform->alpha = 128;
  // A half is exact in binary floating point, so the round trip can be compared with plain
  // equality.
  r.transform->corners[2][1] = -3.5;
  r.drawn = SavedPicture{"images/00001234_0001.vmf", 100, 100};
  SavedAnimation move;
  move.kind = 1;
  move.clock = 0x00120000;
  move.target[0] = 300;
  // Path values come in threes, so these six make two points. Another case appends a seventh value
  // and expects the decoder to refuse it.
  move.path = {0, 0, 0, 300, 200, 0};
  move.easing[0] = {1, 2, 3};
  move.easing_name = "sin";
  r.animations.push_back(move);
  r.slots[2] = 12289;
  return r;
}

// Runs two passes: first the plain sample, then the same record as a movie with the optional parts
// filled in. Each ASSERT on an optional or a size stands before the lines that read through it, so
// a lost part ends the test instead of reading an empty value.
TEST(SlotFormat, ARecordComesBackWithEveryPart) {
  auto bytes = EncodeFrameRecord(SampleRecord(), nullptr);
  ASSERT_TRUE(bytes);
  // An encoded record has one fixed size however little it holds, which is what lets a frames
  // content place records one after another.
  ASSERT_EQ(bytes->size(), kFrameRecordSize);
  FrameRecord back;
  std::string why;
  ASSERT_TRUE(DecodeFrameRecord(bytes->data(), bytes->size(), &back, &why)) << why;
  EXPECT_EQ(back.command, SampleRecord().command);
  EXPECT_EQ(back.alias, "held");
  EXPECT_EQ(back.fields[kFieldX], -12);
  ASSERT_TRUE(back.transform);
  EXPECT_EQ(back.transform->alpha, 128);
  EXPECT_EQ(back.transform->corners[2][1], -3.5);
  ASSERT_EQ(back.animations.size(), 1u);
  EXPECT_EQ(back.animations[0].clock, 0x00120000u);
  EXPECT_EQ(back.animations[0].path, (std::vector<int32_t>{0, 0, 0, 300, 200, 0}));
  EXPECT_EQ(back.animations[0].easing_name, "sin");
  EXPECT_EQ(back.slots[2], 12289);
  ASSERT_TRUE(back.drawn);
  EXPECT_EQ(back.drawn->reference, "images/00001234_0001.vmf");
  // The sample sets no movie, so the decoder must report the part as absent and not as a movie
  // full of zeros.
  EXPECT_FALSE(back.movie);

  FrameRecord movie = SampleRecord();
  movie.kind = SavedKind::kMovie;
  // A state of 256 does not fit in one byte, so this value also shows that the state is stored
  // wider than that.
  movie.movie = SavedMovie{256, 1, 0, 3600000};
  movie.filter = SavedFilter{0, 1234, SavedPicture{"images/00011234_0001.vmf", 100, 100}};
  // One value has a text and the other has none. The two must stay distinct after decoding: a
  // missing text comes back as nullopt, not as an empty string.
  movie.text_values = {{"$who", "Al"}, {"#none", std::nullopt}};
  movie.drawn_effect = FrameRecord::DrawnEffect{"Mosaic", 2000, 0, 1000, std::string("sin")};
  movie.transition = SavedTransition{"rule/wipe.png", 10, 20, 300, 200, {}};
  // A single marked entry far into the table shows that entries come back at their own index.
  movie.transition->table[255] = 77;
  movie.text_voice = FrameRecord::TextVoice{2, 123456};
  movie.shown = FrameRecord::ShownPicture{FrameRecord::Shown::kStored, SavedPicture{"images/00031234_0001.vmf", 8, 9}};
  bytes = EncodeFrameRecord(movie, nullptr);
  ASSERT_TRUE(bytes);
  // The same `back` is decoded into again, so what the first pass left there must be replaced by
  // the movie record's parts.
  ASSERT_TRUE(DecodeFrameRecord(bytes->data(), bytes->size(), &back, &why)) << why;
  ASSERT_TRUE(back.movie);
  EXPECT_EQ(back.movie->state, 256);
  EXPECT_EQ(back.movie->loop, 1);
  EXPECT_EQ(back.movie->position, 3600000u);
  ASSERT_TRUE(back.filter && back.filter->unfiltered);
  EXPECT_EQ(back.filter->tone_code, 1234);
  EXPECT_EQ(back.filter->unfiltered->reference, "images/00011234_0001.vmf");
  ASSERT_EQ(back.text_values.size(), 2u);
  EXPECT_EQ(back.text_values[0].text, "Al");
  EXPECT_EQ(back.text_values[1].name, "#none");
  EXPECT_FALSE(back.text_values[1].text);
  ASSERT_TRUE(back.drawn_effect);
  EXPECT_EQ(back.drawn_effect->name, "Mosaic");
  EXPECT_EQ(back.drawn_effect->to, 1000);
  EXPECT_EQ(back.drawn_effect->easing, "sin");
  ASSERT_TRUE(back.transition);
  EXPECT_EQ(back.transition->rule_file, "rule/wipe.png");
  EXPECT_EQ(back.transition->rule_height, 200);
  EXPECT_EQ(back.transition->table[255], 77);
  ASSERT_TRUE(back.text_voice);
  EXPECT_EQ(back.text_voice->position, 123456u);
  ASSERT_TRUE(back.shown && back.shown->picture);
  EXPECT_EQ(back.shown->how, FrameRecord::Shown::kStored);
  EXPECT_EQ(back.shown->picture->height, 9);
}

// Dots and slashes matter only where a command names a file. Here they stand in a shown text and
// in an object's name, so the path checks that refuse "../../secret.png" must not reject these
// commands.
TEST(SlotFormat, ShownTextsWithDotsAndSlashesInsideStayRunnable) {
  EXPECT_TRUE(CommandTextRunnable("CreateText(\"label\",5,100,200,AUTO,auto,\"Wait... and/or\");"));
  EXPECT_TRUE(CommandTextRunnable("CreateColor(\"worker/pic\",0,10,10,40,40,RED);"));
}

TEST(SlotFormat, ARecordThatWouldNotFitIsRefusedNotCut) {
  FrameRecord r = SampleRecord();
  SavedAnimation huge;
  huge.kind = 1;
  // 27 000 values of four bytes each exceed the limit of 102 400 bytes on their own. The count is
  // still a multiple of three, so the path is well formed and only its size is at fault.
  huge.path.assign(3 * 9000, 1);  // 108 000 bytes of path
  r.animations.push_back(huge);
  std::string why;
  EXPECT_FALSE(EncodeFrameRecord(r, &why));
  // The reason must name the limit in digits, so a change to the limit has to be made here as
  // well.
  EXPECT_NE(why.find("102400"), std::string::npos) << why;
}

// Each case spoils one thing in a valid sample, encodes it and expects the decoder to refuse the
// result. The checks belong to the decoder because it reads bytes that need not have come from
// this encoder.
TEST(SlotFormat, HostileRecordsAreRefused) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas in the table capture nothing; they
    // change only the record they are handed.
    void (*spoil)(FrameRecord*);
  };
  const Case cases[] = {
      {"a command that is no Create or Load", [](FrameRecord* r) { r->command = "Exit();"; }},
      {"a Create word that is not a command", [](FrameRecord* r) { r->command = "CreateNothing(\"a\");"; }},
      {"a Load command that makes no object (another slot's load)", [](FrameRecord* r) { r->command = "Load(3);"; }},
      {"a Load command that makes nothing", [](FrameRecord* r) { r->command = "LoadVMT(\"a\");"; }},
      {"text before the command", [](FrameRecord* r) { r->command = " CreateColor(\"a\",0,0,0,1,1,RED);"; }},
      {"a picture file above the game folder",
       [](FrameRecord* r) { r->command = "CreateTexture(\"a\",0,0,0,\"../../secret.png\");"; }},
      {"a picture file by its absolute path", [](FrameRecord* r) { r->command = "LoadImage(\"a\",\"/etc/x.png\");"; }},
      {"a picture file by a file: name", [](FrameRecord* r) { r->command = "LoadImage(\"a\",\"file:x.png\");"; }},
      {"a picture outside images", [](FrameRecord* r) { r->drawn->reference = "images/../../etc/passwd.vmf"; }},
      {"a picture with a folder", [](FrameRecord* r) { r->drawn->reference = "images/a/b_0001.vmf"; }},
      {"a picture elsewhere", [](FrameRecord* r) { r->drawn->reference = "/tmp/x_0001.vmf"; }},
      {"an animation of no kind", [](FrameRecord* r) { r->animations[0].kind = 6; }},
      {"a transition rule above the game folder",
       [](FrameRecord* r) { r->transition = SavedTransition{"../rule.png", 0, 0, 800, 600, {}}; }},
      {"a transition rule by its absolute path",
       [](FrameRecord* r) { r->transition = SavedTransition{"/etc/rule.png", 0, 0, 800, 600, {}}; }},
      {"a transition rule placed where no screen position reaches",
       [](FrameRecord* r) { r->transition = SavedTransition{"rule.png", INT32_MIN, 0, 800, 600, {}}; }},
      {"a transition rule larger than any area",
       [](FrameRecord* r) { r->transition = SavedTransition{"rule.png", 0, 0, 30000, 30000, {}}; }},
      {"a path that is no list of points", [](FrameRecord* r) { r->animations[0].path.push_back(1); }},
      {"an unfiltered picture outside images",
       [](FrameRecord* r) { r->filter = SavedFilter{1, 0, SavedPicture{"images/../0_0001.vmf", 1, 1}}; }},
      {"a drawn effect without a name",
       [](FrameRecord* r) { r->drawn_effect = FrameRecord::DrawnEffect{"", 0, 0, 0, std::nullopt}; }},
      {"a movie in no state a movie has", [](FrameRecord* r) { r->movie = SavedMovie{2, 0, 0, 0}; }},
      {"a movie loop switch that is no switch", [](FrameRecord* r) { r->movie = SavedMovie{1, 7, 0, 0}; }},
      {"a movie far past any film's end", [](FrameRecord* r) { r->movie = SavedMovie{1, 0, 0, 1ull << 40}; }},
      {"a shown picture outside images",
       [](FrameRecord* r) {
         // The reference begins with "images/" and ends like a valid one, so a check of the prefix
         // alone would let it through. The step upwards in the middle has to be caught too.
         r->shown = FrameRecord::ShownPicture{FrameRecord::Shown::kStored, SavedPicture{"images/../x_0001.vmf", 1, 1}};
       }},
      {"a stored shown picture without its picture",
       [](FrameRecord* r) { r->shown = FrameRecord::ShownPicture{FrameRecord::Shown::kStored, std::nullopt}; }},
      {"a shown picture of no object",
       [](FrameRecord* r) { r->shown = FrameRecord::ShownPicture{FrameRecord::Shown::kSourceObject, std::nullopt}; }},
      {"a shown picture of no way",
       [](FrameRecord* r) { r->shown = FrameRecord::ShownPicture{static_cast<FrameRecord::Shown>(4), std::nullopt}; }},
  };
  for (const Case& c : cases) {
    // A new sample for each case keeps one case's damage from causing the next one's refusal.
    FrameRecord r = SampleRecord();
    c.spoil(&r);
    auto bytes = EncodeFrameRecord(r, nullptr);
    // Encoding must succeed, or the refusal below would prove nothing about the decoder. A failure
    // here ends the whole test, so later cases are not run.
    ASSERT_TRUE(bytes) << c.what;
    FrameRecord back;
    EXPECT_FALSE(DecodeFrameRecord(bytes->data(), bytes->size(), &back, nullptr)) << c.what;
  }
}

TEST(SlotFormat, DamagedAndCutFramesContentsAreRefused) {
  const auto record = *EncodeFrameRecord(SampleRecord(), nullptr);
  // The content is a 16-byte header followed by the records back to back, so the second record
  // starts at 16 + kFrameRecordSize.
  const std::vector<uint8_t> good = BuildFramesContent({record, record});
  std::vector<FrameRecord> records;
  std::string why;
  ASSERT_TRUE(ParseFramesContent(good.data(), good.size(), &records, &why)) << why;
  EXPECT_EQ(records.size(), 2u);
  // With no records only the header remains.
  EXPECT_EQ(BuildFramesContent({}).size(), 16u);

  // One byte short: the header still counts two records, but the last is incomplete.
  std::vector<uint8_t> cut(good.begin(), good.end() - 1);
  EXPECT_FALSE(ParseFramesContent(cut.data(), cut.size(), &records, &why));
  std::vector<uint8_t> counted = good;
  // Byte 12 belongs to the record count, which is 2 in the good content.
  counted[12] = 200;  // a count the content does not hold
  EXPECT_FALSE(ParseFramesContent(counted.data(), counted.size(), &records, &why));
  std::vector<uint8_t> tagged = good;
  // Flipping one bit in the header's leading bytes must be enough to have the content refused.
  tagged[5] ^= 1;
  EXPECT_FALSE(ParseFramesContent(tagged.data(), tagged.size(), &records, &why));
  // The fill starts 12 bytes into the first record and stops exactly at that record's end, so the
  // header and the second record stay intact. The refusal must therefore come from the unended
  // text.
  std::vector<uint8_t> unending = good;
  // A text without its end runs to the end of its record, never past it.
  std::memset(unending.data() + 16 + 12, 'A', kFrameRecordSize - 12);
  EXPECT_FALSE(ParseFramesContent(unending.data(), unending.size(), &records, &why));
  // Ten bytes are fewer than the header's 16, so the parser has to check the size before it reads
  // the count at byte 12.
  EXPECT_FALSE(ParseFramesContent(good.data(), 10, &records, &why));
}

TEST(SlotFormat, BacklogAndMarkerContentsRoundTripAndRefuseDamage) {
  // The text is held in two-byte units, so these two add 4 bytes to the 20-byte header.
  const auto backlog = BuildBacklogContent(40, 2, {0x3042, 0x000A});
  SavedBacklog back;
  std::string why;
  ASSERT_TRUE(ParseBacklogContent(backlog.data(), backlog.size(), &back, &why)) << why;
  EXPECT_EQ(back.columns, 40);
  EXPECT_EQ(back.text, (std::vector<uint16_t>{0x3042, 0x000A}));
  EXPECT_EQ(BuildBacklogContent(0, 0, {}).size(), 20u);
  std::vector<uint8_t> odd = backlog;
  // With a 20-byte header and two-byte units a valid length is even; 21 would leave one byte of a
  // unit over.
  odd[8] = 21;  // half a unit
  EXPECT_FALSE(ParseBacklogContent(odd.data(), odd.size(), &back, &why));

  // The second size is above 4 294 967 295, the most 32 bits can hold, so it comes back whole only
  // if sizes are stored in 64 bits.
  const auto marker = BuildSlotMarker({{"script.vmf", 10, 0x1234}, {"val.vmf", 5000000000ull, 1}});
  std::vector<SlotMarkerEntry> entries;
  ASSERT_TRUE(ParseSlotMarker(marker.data(), marker.size(), &entries));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].size, 5000000000ull);
  std::vector<uint8_t> small = marker;
  // Bytes 8 to 11 hold the length, lowest byte first, so together these two lines make it 4. A
  // parser that subtracted the header from it unchecked would wrap around to a huge size.
  small[8] = 4;  // claims less than its own header
  small[9] = small[10] = small[11] = 0;
  EXPECT_FALSE(ParseSlotMarker(small.data(), small.size(), &entries));
  // A member is opened in the slot's folder: a name that leaves it is damage.
  for (const char* name : {"../../common/val.vmf", "/etc/passwd", "..", "sub\\x.vmf", "c:x", ""}) {
    // The bad name comes second, after a valid entry, so checking only the first name is not
    // enough. The builder writes names as given; refusing them is the parser's task.
    const auto hostile = BuildSlotMarker({{"script.vmf", 10, 1}, {name, 10, 1}});
    EXPECT_FALSE(ParseSlotMarker(hostile.data(), hostile.size(), &entries)) << name;
  }
}

// The default-font part behind the script state's records: a round trip,
// an older slot's zeros (or nothing) as none, damage refused.
TEST(SlotFormat, TheDefaultFontPartRoundTripsAndZerosReadAsNone) {
  const auto bytes = EncodeDefaultFontPart({"IPAGothic", SavedFont{40, 700, 0xFFFFFF, 0x102030, 3}});
  std::optional<SavedDefaultFont> font;
  std::string why;
  ASSERT_TRUE(DecodeDefaultFontPart(bytes.data(), bytes.size(), &font, &why)) << why;
  ASSERT_TRUE(font);
  EXPECT_EQ(font->face, "IPAGothic");
  EXPECT_EQ(font->font.size, 40);
  EXPECT_EQ(font->font.outline, 0x102030u);
  EXPECT_EQ(font->font.directions, 3);
  const std::vector<uint8_t> zeros(600, 0);
  // No bytes, too few bytes for a part, and a long run of zeros all count as success without a
  // font. `font` still holds the decoded IPAGothic on the first round, so the decoder must also
  // clear what the caller passed in.
  for (size_t size : {size_t{0}, size_t{3}, zeros.size()}) {
    ASSERT_TRUE(DecodeDefaultFontPart(zeros.data(), size, &font, &why)) << size;
    EXPECT_FALSE(font) << size;
  }
  std::vector<uint8_t> cut(bytes.begin(), bytes.end() - 1);
  std::vector<uint8_t> flagged = bytes;
  // The part opens with a flag byte: zero reads as no font, and a value such as 2 is refused
  // rather than taken as "present".
  flagged[0] = 2;
  std::vector<uint8_t> heavy = bytes;
  // The part ends with five four-byte numbers: size, weight, colour, outline and directions. The
  // weight therefore starts 16 bytes before the end, and these two bytes turn 700 into 65535.
  heavy[bytes.size() - 16] = 0xFF;  // a weight of no font
  heavy[bytes.size() - 15] = 0xFF;
  for (const auto* damaged : {&cut, &flagged, &heavy})
    EXPECT_FALSE(DecodeDefaultFontPart(damaged->data(), damaged->size(), &font, &why));
}

// The fuzzer's seed records, written byte by byte by hand: the layout stays
// what slots already on players' disks hold, every part is read back, and
// the encoder writes the same bytes.
TEST(SlotFormat, TheFuzzersSeedRecordsStillDecode) {
  struct Seed {
    const char* file;
    // The checks return void, as ASSERT macros require. A failed ASSERT leaves only that check,
    // and the loop goes on to encode the record again.
    void (*check)(const FrameRecord&);
  } const seeds[] = {
      {"record_moving_box",
       [](const FrameRecord& r) {
         EXPECT_EQ(r.name, "box");
         EXPECT_EQ(r.alias, "held");
         ASSERT_EQ(r.animations.size(), 1u);
         EXPECT_EQ(r.animations[0].target[0], 300);
         // Reading the last slot shows that the whole slot array lies where the decoder expects
         // it.
         EXPECT_EQ(r.slots[kSavedSlotCount - 1], 16385);
         EXPECT_TRUE(r.drawn);
       }},
      {"record_every_part",
       [](const FrameRecord& r) {
         ASSERT_TRUE(r.movie && r.filter && r.filter->unfiltered && r.text_font && r.drawn_effect && r.transition);
         EXPECT_EQ(r.movie->position, 1234u);
         EXPECT_EQ(r.filter->unfiltered->reference, "images/00021234_0001.vmf");
         EXPECT_EQ(r.text_font->size, 24);
         ASSERT_EQ(r.text_values.size(), 1u);
         EXPECT_EQ(r.text_values[0].text, "Al");
         EXPECT_EQ(r.drawn_effect->name, "Mosaic");
         EXPECT_EQ(r.transition->rule_file, "rule.png");
         EXPECT_EQ(r.transition->table[200], 200);
       }},
      {"record_shown_stored",
       [](const FrameRecord& r) {
         EXPECT_TRUE(r.transition);
         ASSERT_TRUE(r.shown && r.shown->picture);
         EXPECT_EQ(r.shown->how, FrameRecord::Shown::kStored);
         EXPECT_EQ(r.shown->picture->reference, "images/00041234_0001.vmf");
         EXPECT_EQ(r.shown->picture->width, 8);
       }},
      {"record_second_picture",
       [](const FrameRecord& r) {
         ASSERT_TRUE(r.shown && r.shown->picture && r.drawn && r.second && r.drawn_effect);
         // The shown picture and the drawn one share a reference here, while the second picture
         // has its own, so mixing up the parts would show.
         EXPECT_EQ(r.shown->picture->reference, r.drawn->reference);
         EXPECT_EQ(r.second->reference, "images/00061234_0001.vmf");
         EXPECT_EQ(r.drawn_effect->from, 1000);
       }},
  };
  for (const Seed& seed : seeds) {
    SCOPED_TRACE(seed.file);
    // VM_SOURCE_DIR has to be defined by the build as the source folder, because the seeds are
    // read from the source tree and not from the test's working folder.
    const std::string path = std::string(VM_SOURCE_DIR) + "/fuzz/corpus/slots_contents_fuzz/" + seed.file;
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 1u);
    // A seed's first byte is not part of the record and is dropped; the size check above makes
    // sure something is left after it.
    std::vector<uint8_t> record(bytes.begin() + 1, bytes.end());
    // Seeds may leave out the zeros at a record's end. They are put back here because the decoder
    // is handed a full-size record.
    record.resize(kFrameRecordSize, 0);
    FrameRecord r;
    std::string why;
    ASSERT_TRUE(DecodeFrameRecord(record.data(), record.size(), &r, &why)) << why;
    seed.check(r);
    const auto again = EncodeFrameRecord(r, nullptr);
    ASSERT_TRUE(again);
    // This form of std::equal does not check the second range's length. It relies on `record`
    // having been resized to kFrameRecordSize, the size the encoder produces. The comparison
    // covers the padding too, so the encoder must leave unused bytes zero.
    EXPECT_TRUE(std::equal(again->begin(), again->end(), record.begin())) << "the encoder writes the same bytes";
  }
}

}  // namespace
}  // namespace vm
