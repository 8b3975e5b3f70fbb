// The PC speaker on a sound card: a square wave at the tone's frequency, made on a thread of
// its own. The program only flips the frequency (tone_on / tone_off never wait for the card);
// the thread keeps a short buffer filled, so a rising whistle is one continuous tone and an
// alarm's alternating pair keeps its rhythm. No card, or a busy one, means no speaker.
#include <cstdint>

#include "platform/speaker.h"

// Reached by the tests as well: the wave maker, and opening a device by its ALSA name.
void square_wave_fill(int16_t* out, int n, int rate, int hz, double& phase, int16_t amplitude);
speaker_backend* make_alsa_speaker_on(const char* device);

// Fills n mono samples of a square wave at hz (0: silence), keeping the phase (0..1) across
// calls so that consecutive chunks join without a click.
void square_wave_fill(int16_t* out, int n, int rate, int hz, double& phase, int16_t amplitude) {
    if (hz <= 0 || rate <= 0) {
        for (int i = 0; i < n; ++i) out[i] = 0;
        return;
    }
    double step = double(hz) / rate;
    for (int i = 0; i < n; ++i) {
        out[i] = phase < 0.5 ? amplitude : int16_t(-amplitude);
        phase += step;
        if (phase >= 1.0) phase -= 1.0;
    }
}

#ifdef VX_HAVE_ALSA
#include <alsa/asoundlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int RATE = 48000;
constexpr int CHUNK = 240;              // 5 ms of samples per write
constexpr unsigned LATENCY_US = 40000;  // what the card may hold ahead of the program
constexpr int IDLE_AFTER_MS = 500;      // silence this long stops the stream
constexpr int16_t AMPLITUDE = 6000;     // a speaker, not a siren
// Some plugins take samples faster than they play them (the "null" device takes them all at
// once): never run further ahead of the clock than this, so the thread cannot spin.
constexpr int MAX_AHEAD_FRAMES = int(int64_t(RATE) * 2 * LATENCY_US / 1000000);

// ALSA reports missing cards and configuration trouble on stderr, which is the user's
// screen here; the program copes with no sound by itself.
void quiet_alsa_errors(const char*, int, const char*, int, const char*, ...) {}

class alsa_speaker : public speaker_backend {
  public:
    explicit alsa_speaker(snd_pcm_t* pcm) : pcm_(pcm), thread_([this] { run(); }) {}
    ~alsa_speaker() override {
        {
            std::lock_guard<std::mutex> g(m_);
            quit_ = true;
        }
        cv_.notify_all();
        thread_.join();
        snd_pcm_close(pcm_);
    }
    void tone_on(int hz) override {
        hz_.store(hz);
        cv_.notify_all();
    }
    void tone_off() override { hz_.store(0); }

  private:
    void run() {
        std::vector<int16_t> buf(CHUNK);
        double phase = 0;
        while (!dead_) {
            {
                std::unique_lock<std::mutex> lk(m_);
                cv_.wait(lk, [this] { return quit_ || hz_.load() > 0; });
                if (quit_) return;
            }
            play_until_idle(buf, phase);
        }
    }

    // Keep the stream fed, a tone or silence, until it has been silent for a while.
    void play_until_idle(std::vector<int16_t>& buf, double& phase) {
        auto start = std::chrono::steady_clock::now();
        auto silent_since = start;
        int64_t frames = 0;
        while (!quit_flag() && !dead_) {
            int hz = hz_.load();
            auto now = std::chrono::steady_clock::now();
            int64_t due =
                std::chrono::duration_cast<std::chrono::microseconds>(now - start).count() * RATE /
                1000000;
            if (frames - due > MAX_AHEAD_FRAMES) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            if (hz > 0) {
                silent_since = now;
            } else if (now - silent_since > std::chrono::milliseconds(IDLE_AFTER_MS)) {
                break;
            }
            square_wave_fill(buf.data(), CHUNK, RATE, hz, phase, AMPLITUDE);
            if (!write_chunk(buf.data())) dead_ = true;
            frames += CHUNK;
        }
        snd_pcm_drop(pcm_);
        snd_pcm_prepare(pcm_);
    }

    bool quit_flag() {
        std::lock_guard<std::mutex> g(m_);
        return quit_;
    }

    // One chunk into the card; waits (briefly, on the card) when its buffer is full.
    bool write_chunk(const int16_t* data) {
        int left = CHUNK, stalls = 0;
        while (left > 0) {
            snd_pcm_sframes_t r = snd_pcm_writei(pcm_, data + (CHUNK - left), left);
            if (r == -EAGAIN) {
                if (snd_pcm_wait(pcm_, 50) == 0 && ++stalls > 20) return false;  // card hung
                if (quit_flag()) return true;
                continue;
            }
            if (r < 0) {
                if (snd_pcm_recover(pcm_, int(r), 1) < 0) return false;
                continue;
            }
            left -= int(r);
        }
        return true;
    }

    snd_pcm_t* pcm_;
    std::atomic<int> hz_{0};
    std::mutex m_;
    std::condition_variable cv_;
    bool quit_ = false;
    std::atomic<bool> dead_{false};  // the card failed: stay silent from now on
    std::thread thread_;
};

}  // namespace

speaker_backend* make_alsa_speaker_on(const char* device) {
    snd_lib_error_set_handler(quiet_alsa_errors);
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, device, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return nullptr;
    if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1, RATE, 1,
                           LATENCY_US) < 0) {
        snd_pcm_close(pcm);
        return nullptr;
    }
    return new alsa_speaker(pcm);
}

speaker_backend* make_alsa_speaker() { return make_alsa_speaker_on("default"); }
#else
speaker_backend* make_alsa_speaker_on(const char*) { return nullptr; }
#endif
