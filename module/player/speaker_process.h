// The module's end of the speaker (see speaker_link.h): starts the speaker when the sound thread
// first needs the device, starts it again should it have ended, and gives the sound thread each
// device the speaker opens as an AudioDevice whose frames go into the ring.
#pragma once

#include "audio_device.h"
#include "speaker_link.h"
#include "win32_handles.h"

#include <memory>
#include <string>

namespace vmod {

class SpeakerProcess {
public:
    SpeakerProcess() = default;
    // Tells the speaker to quit and waits a little for it.
    ~SpeakerProcess();
    SpeakerProcess(const SpeakerProcess&) = delete;
    SpeakerProcess& operator=(const SpeakerProcess&) = delete;

    // SoundPlayer's device watch: the speaker sets changed whenever the devices change.
    std::shared_ptr<void> Watch(HANDLE changed);
    // SoundPlayer's opener: the default device, as the speaker opened it; nullptr and a line for
    // the window when it could not.
    std::unique_ptr<AudioDevice> Open(std::wstring* why);

private:
    class Device;

    bool Running() const;
    bool Start(std::wstring* why);

    HANDLE changed_ = nullptr;  // SoundPlayer's, outlives the speaker's use of it
    UniqueHandle section_;
    SpeakerShared* shared_ = nullptr;
    UniqueHandle toModule_;
    UniqueHandle toSpeaker_;
    UniqueHandle process_;
    uint32_t orders_ = 0;
};

}  // namespace vmod
