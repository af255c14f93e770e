// A/V sync markers: fixtures whose picture lights a box on the first frame
// of every second and whose audio beeps at every whole second, and the
// offset between the two read back with the ffmpeg command (-copyts,
// signalstats on the box, silencedetect on the audio).
#pragma once

#include <string>
#include <vector>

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

}  // namespace kerf::test
