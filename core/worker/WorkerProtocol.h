// The conversation between a batch run and its worker processes (vellumtrack-cli worker): one
// compact JSON object per line over the worker's standard input and output.
//
//   worker -> parent  {"type":"ready","version":1,"lame":PATH}     LAME loaded, waiting for files
//                     {"type":"fatal","message":TEXT}              cannot go on (LAME, bad request)
//   parent -> worker  {"type":"convert","id":N,"path":P,"options":{...}}
//                     {"type":"cancel"}                            end the current file as
//                     cancelled
//   worker -> parent  {"type":"working","id":N,"path":P}           about to create its working file
//                     {"type":"progress","id":N,"done":B,"total":B}
//                     {"type":"result","id":N,"status":S,"message":T,"outputPath":P,
//                      "oldSize":B,"newSize":B[,"decoderWarnings":N,"firstDecoderWarning":T]}
//                      the last two only when LAME complained about the file: lines without
//                      them read as before, so they need no new version
//
// A text that is not valid UTF-8 (a file name can be any bytes) travels as hex digits under its key
// with "Hex" appended ("pathHex"), so every byte comes back as it was. The worker ends when its
// input ends. Any change to these lines raises WorkerProtocolVersion.
#pragma once

#include "core/convert/ConvertTypes.h"

#include <cstdint>
#include <string>
#include <string_view>

constexpr int32_t WorkerProtocolVersion = 1;

enum TWorkerMessageKind : int32_t
{
    wmReady,
    wmFatal,
    wmConvert,
    wmCancel,
    wmWorking,
    wmProgress,
    wmResult
};

// One line of the conversation; each kind uses the fields its line shows above.
struct TWorkerMessage
{
    TWorkerMessageKind kind = wmFatal;
    int32_t version = 0;     // ready
    int64_t id = 0;          // convert, working, progress, result
    std::string path;        // convert (the source), working (the working file)
    std::string text;        // ready (LAME's path), fatal (the reason)
    TConvertOptions options; // convert
    int64_t done = 0;        // progress
    int64_t total = 0;       // progress
    TConvertResult result;   // result
};

// The message as one line, newline included.
std::string EncodeWorkerMessage(const TWorkerMessage& message);
// Reads one line (without its newline). False with the reason when it is not a well-formed
// message of this version: not JSON, not an object, an unknown type, a missing or mistyped field.
bool DecodeWorkerMessage(std::string_view line, TWorkerMessage& message, std::string& error);
