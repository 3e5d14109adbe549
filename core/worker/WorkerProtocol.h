// The conversation between a batch run and its worker processes (WorkerCommandLine.h): one
// compact JSON object per line over the worker's standard input and output. Every member shown
// travels on every line of its kind.
//
//   worker -> parent  {"type":"ready","version":N,"lame":PATH}     LAME loaded, waiting for files
//                     {"type":"fatal","message":TEXT}              cannot go on (LAME, bad request)
//   parent -> worker  {"type":"convert","id":N,"path":P,"options":OPTIONS}
//                     {"type":"cancel"}                            end the current file as
//                                                                  cancelled
//   worker -> parent  {"type":"working","id":N,"path":P}           about to create its working file
//                     {"type":"progress","id":N,"done":B,"total":B}
//                     {"type":"result","id":N,"status":S,"message":T,"outputPath":P,
//                      "oldSize":B,"newSize":B,"decoderWarnings":N,"firstDecoderWarning":T,
//                      "keptEarlierBackup":F,"stopCameDuringSwap":F,"workingPath":P,
//                      "repairs":[T,...],"sourceSamples":N,"resultSamples":N,"tags":[T,...],
//                      "rewritten":[T,...],"describesSource":[T,...],"backupPath":P}
//   parent -> worker  {"type":"plan","id":N,"path":P,"options":OPTIONS}
//                                                  predict the conversion, touching nothing
//   worker -> parent  {"type":"planned","id":N,"size":B,"encodeMs":N,"message":T}
//                                                  size 0 and the reason in "message" when the
//                                                  song cannot be predicted
//
//   OPTIONS           {"encodeMode":N,"vbrQuality":N,"abrKbps":N,"algoQuality":N,
//                      "outputMode":N,"outputFolder":P,"keepStructure":F,"baseFolder":P,
//                      "keepBackup":F,"minSavingPercent":N,"preserveDate":F,
//                      "overwriteExisting":F}
//
// N and B are whole numbers (B counts bytes, none negative), F is true or false, S is one of
// "converted", "skipped", "cancelled", "failed", and "repairs" holds one log line per element.
// Ids are whole numbers from 0 to WorkerMaxId. A text that is not valid UTF-8 (a file name can be
// any bytes) travels as hex digits under its key with "Hex" appended ("pathHex"; for a list,
// every element in hex), so every byte comes back as it was.
//
// The worker takes its input as data from outside: a line longer than WorkerLineLimit, a path
// holding a NUL byte, an id or option out of its range, or a second "convert" before the first
// one's result, ends it with a "fatal" line before it acts on the request. It ends when its input
// ends. Any change to these lines raises WorkerProtocolVersion.
#pragma once

#include "core/convert/ConvertTypes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr int32_t WorkerProtocolVersion = 5;

// The longest line either side accepts, newline excluded: far above a request with three of the
// longest paths a system allows, every byte of them escaped.
constexpr size_t WorkerLineLimit = 4 * 1024 * 1024;
// The largest id: every reader of JSON keeps a whole number up to this exactly.
constexpr int64_t WorkerMaxId = (int64_t{1} << 53) - 1;

enum TWorkerMessageKind : int32_t
{
    wmReady,
    wmFatal,
    wmConvert,
    wmCancel,
    wmWorking,
    wmProgress,
    wmResult,
    wmPlan,
    wmPlanned
};

// One line of the conversation; each kind uses the fields its line shows above.
struct TWorkerMessage
{
    TWorkerMessageKind kind = wmFatal;
    int32_t version = 0;       // ready
    int64_t id = 0;            // convert, working, progress, result
    std::string path;          // convert and plan (the source), working (the working file)
    std::string text;          // ready (LAME's path), fatal (the reason), planned (why not)
    TConvertOptions options;   // convert, plan
    int64_t done = 0;          // progress
    int64_t total = 0;         // progress
    TConvertResult result;     // result
    int64_t predictedSize = 0; // planned: bytes of the result, 0 when none could be predicted
    int64_t encodeMs = 0;      // planned: milliseconds converting it takes in one job
};

// The message as one line, newline included.
std::string EncodeWorkerMessage(const TWorkerMessage& message);
// Reads one line (without its newline). False with the reason when it is not a well-formed
// message of this version: not JSON, not an object, an unknown type, a missing or mistyped field,
// a value out of its range, a path holding a NUL byte.
bool DecodeWorkerMessage(std::string_view line, TWorkerMessage& message, std::string& error);
