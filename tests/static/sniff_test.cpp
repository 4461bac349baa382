#include "static/sniff.h"

#include <gtest/gtest.h>

#include <string>

namespace quenzel::files {
namespace {

using namespace std::string_literals;

struct SniffCase {
  std::string head;
  const char* type;
};

std::string mp4(std::string brands) {
  // A "ftyp" box: size, "ftyp", major brand, minor version, compatible brands.
  std::string box = "????ftyp" + brands;
  const auto n = static_cast<unsigned>(box.size());
  box[0] = static_cast<char>(n >> 24);
  box[1] = static_cast<char>(n >> 16);
  box[2] = static_cast<char>(n >> 8);
  box[3] = static_cast<char>(n);
  return box;
}

TEST(Sniff, TableOfSignatures) {
  const SniffCase cases[] = {
      // Markup openings: any case, after white space, ended by SP or ">".
      {"<!DOCTYPE HTML>", "text/html; charset=utf-8"},
      {"\t\n\x0C\r <!doctype html><p>", "text/html; charset=utf-8"},
      {"<html>", "text/html; charset=utf-8"},
      {"<HeAd ", "text/html; charset=utf-8"},
      {"<script>", "text/html; charset=utf-8"},
      {"<iframe ", "text/html; charset=utf-8"},
      {"<h1>Title", "text/html; charset=utf-8"},
      {"<div>", "text/html; charset=utf-8"},
      {"<font>", "text/html; charset=utf-8"},
      {"<table>", "text/html; charset=utf-8"},
      {"<a href=x>", "text/html; charset=utf-8"},
      {"<style>", "text/html; charset=utf-8"},
      {"<title>", "text/html; charset=utf-8"},
      {"<b>", "text/html; charset=utf-8"},
      {"<body>", "text/html; charset=utf-8"},
      {"<br>", "text/html; charset=utf-8"},
      {"<p>", "text/html; charset=utf-8"},
      {"<!-- c -->", "text/html; charset=utf-8"},
      {"<!-->", "text/html; charset=utf-8"},
      {"<html", "text/plain; charset=utf-8"},     // no tag-terminating byte
      {"<htmlx>", "text/plain; charset=utf-8"},   // a different tag
      {"<html\n>", "text/plain; charset=utf-8"},  // LF does not end the tag name
      {"<!DOCTYPE html5>", "text/plain; charset=utf-8"},
      {"\x0B<html>", "application/octet-stream"},  // VT is no leading white space, and binary
      {"<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"  <?xml", "text/xml; charset=utf-8"},
      {"<?XML", "text/plain; charset=utf-8"},
      {"%PDF-1.7", "application/pdf"},
      {" %PDF-1.7", "text/plain; charset=utf-8"},  // no white space allowed here
      {"%!PS-Adobe-3.0", "application/postscript"},
      // Byte-order marks.
      {"\xFE\xFF\x00h"s, "text/plain; charset=utf-16be"},
      {"\xFF\xFE"
       "h\x00"s,
       "text/plain; charset=utf-16le"},
      {"\xEF\xBB\xBFhello", "text/plain; charset=utf-8"},
      {"\xEF\xBB\xBF\x01"s, "text/plain; charset=utf-8"},  // the BOM wins over the binary byte
      // Images.
      {"\x00\x00\x01\x00\x01\x00"s, "image/x-icon"},
      {"\x00\x00\x02\x00\x01\x00"s, "image/x-icon"},
      {"BM\x8a\x00"s, "image/bmp"},
      {"GIF87a", "image/gif"},
      {"GIF89a\x01\x00"s, "image/gif"},
      {"RIFF\x10\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"\x89PNG\r\n\x1A\n\x00\x00"s, "image/png"},
      {"\xFF\xD8\xFF\xE0"s, "image/jpeg"},
      // Audio and video.
      {".snd\x00\x00"s, "audio/basic"},
      {"FORM\x00\x00\x00\x10"
       "AIFFCOMM"s,
       "audio/aiff"},
      {"ID3\x04\x00"s, "audio/mpeg"},
      {"OggS\x00\x02"s, "application/ogg"},
      {"OggS\x01"s, "application/octet-stream"},  // not the Ogg signature, and binary
      {"MThd\x00\x00\x00\x06\x00\x01"s, "audio/midi"},
      {"RIFF\x10\x00\x00\x00"
       "AVI LIST"s,
       "video/avi"},
      {"RIFF\x10\x00\x00\x00WAVEfmt "s, "audio/wave"},
      {mp4("mp42\x00\x00\x00\x00isom"s), "video/mp4"},
      {mp4("isom\x00\x00\x02\x00isomiso2mp41"s), "video/mp4"},  // a compatible brand
      {mp4("isom\x00\x00\x02\x00isomiso2avc1"s), "application/octet-stream"},
      {"\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm"s, "video/webm"},
      {"\x1A\x45\xDF\xA3\x9F\x42\x82\x88matroska"s, "application/octet-stream"},
      {"\x1A\x45\xDF\xA3\x42\x82\x01"s, "application/octet-stream"},  // size past the end
      {"\x1A\x45\xDF\xA3\x42\x82\x08"s, "application/octet-stream"},
      // Fonts.
      {std::string(34, '\0') + "LP\x00\x00"s, "application/vnd.ms-fontobject"},
      {"\x00\x01\x00\x00\x00\x0A"s, "font/ttf"},
      {"OTTO\x00\x0A"s, "font/otf"},
      {"ttcf\x00\x01"s, "font/collection"},
      {"wOFF\x00\x01"s, "font/woff"},
      {"wOF2\x00\x01"s, "font/woff2"},
      // Archives.
      {"\x1F\x8B\x08\x00"s, "application/x-gzip"},
      {"PK\x03\x04\x14\x00"s, "application/zip"},
      {"Rar!\x1A\x07\x00\xCF"s, "application/x-rar-compressed"},
      {"Rar!\x1A\x07\x01\x00"s, "application/x-rar-compressed"},
      // Text or binary by the presence of a binary control byte.
      {"", "text/plain; charset=utf-8"},
      {"a", "text/plain; charset=utf-8"},
      {"# Notes\n\tindented\r\n\x1B[31mred\x1B[0m\x0C", "text/plain; charset=utf-8"},
      {"h\xC3\xA9llo \xE2\x82\xAC", "text/plain; charset=utf-8"},
      {"text\x00more"s, "application/octet-stream"},
      {"x\x08", "application/octet-stream"},
      {"x\x0B", "application/octet-stream"},
      {"x\x1A", "application/octet-stream"},
      {"x\x1C", "application/octet-stream"},
      {"x\x1F", "application/octet-stream"},
      {"\x7F\x45LF\x02"s, "application/octet-stream"},
      // Short heads: a pattern needs all of its bytes.
      {"GIF8", "text/plain; charset=utf-8"},
      {"\x89PNG", "text/plain; charset=utf-8"},
      {"\xFF\xD8", "text/plain; charset=utf-8"},
      {"\xEF\xBB\xBF", "text/plain; charset=utf-8"},
      {"RIFF\x00\x00\x00\x00WEBP"s, "application/octet-stream"},
  };
  for (const SniffCase& c : cases) {
    EXPECT_EQ(sniffContentType(c.head), c.type) << testing::PrintToString(c.head);
  }
}

TEST(Sniff, Mp3FramesWithoutId3) {
  // MPEG-1 Layer III, 128 kbit/s, 44.1 kHz, no padding: 417-byte frames.
  const std::string header = "\xFF\xFB\x90\x64";
  const std::string frame = header + std::string(413, 'a');
  EXPECT_EQ(sniffContentType(frame + header), "audio/mpeg");
  EXPECT_EQ(sniffContentType(frame + "abcd"), "text/plain; charset=utf-8");  // no second frame
  EXPECT_EQ(sniffContentType(frame + header.substr(0, 3)), "text/plain; charset=utf-8");
  // With the padding bit the next frame starts one byte later.
  const std::string padded = "\xFF\xFB\x92\x64";
  EXPECT_EQ(sniffContentType(padded + std::string(414, 'a') + header), "audio/mpeg");
  EXPECT_EQ(sniffContentType(padded + std::string(413, 'a') + header), "text/plain; charset=utf-8");
  // MPEG-2 Layer III, 64 kbit/s, 22.05 kHz: 72 * 64000 / 22050 = 208 bytes.
  const std::string mpeg2 = "\xFF\xF3\x80\x64";
  EXPECT_EQ(sniffContentType(mpeg2 + std::string(204, 'a') + mpeg2), "audio/mpeg");
  // Layer II and a reserved version are not MP3.
  const std::string layer2 = "\xFF\xFD\x90\x64";
  EXPECT_EQ(sniffContentType(layer2 + std::string(413, 'a') + layer2), "text/plain; charset=utf-8");
  const std::string reserved = "\xFF\xEB\x90\x64";
  EXPECT_EQ(sniffContentType(reserved + std::string(413, 'a') + reserved),
            "text/plain; charset=utf-8");
}

TEST(Sniff, OnlyTheFirst512BytesCount) {
  const std::string text(kSniffBytes, 'a');
  EXPECT_EQ(sniffContentType(text + '\0'), "text/plain; charset=utf-8");
  EXPECT_EQ(sniffContentType(text.substr(1) + '\0'), "application/octet-stream");
  // White space before markup counts towards the 512 bytes too.
  EXPECT_EQ(sniffContentType(std::string(500, ' ') + "<html>"), "text/html; charset=utf-8");
  EXPECT_EQ(sniffContentType(std::string(507, ' ') + "<html>"), "text/plain; charset=utf-8");
}

}  // namespace
}  // namespace quenzel::files
