// A/V sync markers: fixtures whose picture lights a box on the first frame
// of every second and whose audio beeps at every whole second, and the
// offset between the two read back with the ffmpeg command (-copyts,
// signalstats on the box, silencedetect on the audio).
#pragma once

#include <string>
#include <vector>

#include "cut_list.h"

namespace kerf::test {

// A lavfi test picture with the marker box. The box lights on the frames
// that lie `lead_frames` before a whole second of the picture's own clock,
// so a picture started that many frames late (-itsoffset) still flashes
// on the audio's whole seconds.
std::string MarkerVideoSource(double seconds, int rate = 25, int lead_frames = 0,
                              const std::string& size = "320x240");
// A lavfi tone of 20 ms at every whole second, silence in between (mono).
std::string MarkerAudioSource(double seconds, int sample_rate = 48000);

struct SyncMarker {
    double picture;  // presentation time of the lit picture, seconds
    double offset;   // start of the beep less `picture`, seconds
};

struct SyncReading {
    // Every marker whose picture and beep are both there, in presentation
    // order. Times as stored (-copyts).
    std::vector<SyncMarker> markers;
    // Beeps between the first and the last lit picture that have no lit
    // picture near them: sound from deleted time.
    int lone_beeps = 0;
};

// The markers of the file, with the sound of audio stream a:audio_track.
SyncReading ReadSyncMarkers(const std::string& path, int audio_track);

struct MarkerVerdict {
    int source_markers = 0;
    int checked = 0;     // source markers found again in the output
    double worst = 0.0;  // the largest change of offset, seconds, with its sign
    int lone_beeps = 0;  // of the output
};

// Expects (gtest) every marker of `source` that `cuts` keep, and that lies
// `seam_margin` or more from a seam, in `output` at its place on the cut
// timeline, its beep of audio track a:track off its picture by the source's
// offset within `tolerance` seconds.
MarkerVerdict ExpectMarkersKeepOffsets(const std::string& source, const std::string& output,
                                       const std::vector<kerfcut::Interval>& cuts, int track,
                                       double tolerance, double seam_margin);

}  // namespace kerf::test
