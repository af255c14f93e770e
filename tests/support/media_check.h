// Reading outputs back with the ffmpeg/ffprobe commands, independently of
// the component's own code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kerf::test {

// Every picture of the first video stream, decoded by ffmpeg as raw
// yuv420p at its own size, in presentation order (no frames added or
// dropped).
std::vector<std::vector<uint8_t>> DecodePictures(const std::string& path, int width, int height);

// The MD5 of every picture of the file's video stream `video_index` (0 is
// the first), decoded by ffmpeg as yuv420p, in presentation order: equal
// hashes are bit-identical pictures.
std::vector<std::string> PictureHashes(const std::string& path, int video_index = 0);

// The pictures DecodePictures gives at the (ascending) positions
// `indexes`, and only those, so a few of a large file fit in memory.
std::vector<std::vector<uint8_t>> DecodePicturesAt(const std::string& path, int width, int height,
                                                   const std::vector<size_t>& indexes);

// Number of samples of the first audio stream, decoded by ffmpeg (mono).
int64_t DecodedAudioSamples(const std::string& path, int sample_rate);

// Lines ffmpeg -v error prints while decoding every stream of the file.
std::string DecodeErrors(const std::string& path);

// A value of ffprobe -show_entries for one stream ("v:0", "a:0"), e.g.
// ProbeStream(path, "v:0", "start_time"). Empty when absent.
std::string ProbeStream(const std::string& path, const std::string& stream,
                        const std::string& entry);
std::string ProbeFormat(const std::string& path, const std::string& entry);

// Peak signal-to-noise ratio of two pictures of equal size, in dB
// (infinity when identical).
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

// The presentation time of every picture of the first video stream, in
// seconds, in presentation order as ffprobe reads it (NaN where unknown).
std::vector<double> VideoFrameTimes(const std::string& path);

// The lowest PSNR of the cut's pictures `changed` (indexes of the first
// video stream's pictures in display order) against the input's pictures
// kept[changed], pair by pair; infinity when there are none.
double LowestPsnr(const std::string& input, const std::string& output,
                  const std::vector<size_t>& kept, const std::vector<size_t>& changed);

}  // namespace kerf::test
