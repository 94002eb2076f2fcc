// CPU cost and memory of PitchStream, side by side with Rubber Band's
// real-time pitch shifter (R3 and R2 engines) and SoundTouch, on the same
// seeded stereo test signal in 512-frame blocks at 44.1 kHz.
//
// Every measurement runs in a forked child, so each processor starts from a
// clean heap, a fresh thread-local transform cache and its own peak RSS, and a
// processor that crashes costs one row instead of the whole run.

#include "PitchStream.h"

#include <rubberband/RubberBandStretcher.h>
#include <soundtouch/SoundTouch.h>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Every contender works at this rate, on this many channels and in blocks of this many frames; the
// block size is also the process size that each shifter is prepared for.
constexpr int sampleRate = 44100;
constexpr int channels = 2;
constexpr int blockSize = 512;
// Each contender is measured at each of these shifts in semitones: a fifth up, an octave down and
// an octave up.
constexpr std::array<float, 3> shifts { 7.0f, -12.0f, 12.0f };
constexpr double pi = 3.14159265358979323846;

//==============================================================================
/** Two voices of decaying harmonic notes (a melody and a bass line), hiss
    and a short noise burst on every melody note. Harmonics are panned
    apart, so the channels differ. The same seed gives the same samples. */
class TestSignal
{
public:
    // The generator state and the note position start from the seed alone, so two TestSignals
    // built with the same seed give the same samples.
    explicit TestSignal (std::uint32_t seed) : rng (seed) {}

    void fill (float* left, float* right, int frames)
    {
        // Done once per call rather than per sample. The phasors drift by only a rounding error
        // each frame, so one correction per block keeps them on the unit circle at little cost.
        for (auto& voice : voices)
            voice.renormalise();

        // position counts frames across calls, so notes fall on the same frames whatever block
        // size fill() is given.
        for (int i = 0; i < frames; ++i, ++position)
        {
            // Each melody note is 11025 frames, a quarter of a second. Every eighth note, that is
            // every 2 s, also starts the next bass note. At position 0 both voices start together.
            if (position % melodyNoteFrames == 0)
            {
                const auto note = position / melodyNoteFrames;
                // Starting a voice again replaces its harmonics and restarts its envelope from
                // zero, so each note cuts off the one before it.
                voices[0].start (melody[(std::size_t) (note % (std::int64_t) melody.size())], 0.1, 0.35, rng);
                burst = 0.15;

                if (note % 8 == 0)
                    voices[1].start (bass[(std::size_t) (note / 8 % (std::int64_t) bass.size())], 0.12, 1.5, rng);
            }

            double l = 0.0, r = 0.0;

            for (auto& voice : voices)
                voice.tick (l, r);

            // The steady hiss is 0.01, plus the burst that is set to 0.15 at each melody note and
            // then falls by burstDecay each frame. Each channel draws its own noise value.
            const auto hiss = 0.01 + burst;
            burst *= burstDecay;
            l += hiss * rng.nextBipolar();
            r += hiss * rng.nextBipolar();

            left[i] = (float) l;
            right[i] = (float) r;
        }
    }

private:
    struct Random
    {
        // A xorshift generator held at zero stays at zero forever, so a seed of 0 is replaced by
        // 1.
        explicit Random (std::uint32_t seed) : state (seed != 0 ? seed : 1u) {}

        double nextBipolar()
        {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            // Maps the 32-bit state to [-1, 1): 0 gives -1 and 2^31 gives 0. The xorshift steps
            // never produce 0 from a non-zero state.
            return (double) state / 2147483648.0 - 1.0;
        }

        std::uint32_t state;
    };

    struct Voice
    {
        static constexpr int maxHarmonics = 12;

        void start (int midiNote, double level, double decaySeconds, Random& random)
        {
            // The MIDI note is converted with A4 = 69 = 440 Hz: note 81 gives 880 Hz and note 45
            // gives 110 Hz.
            const auto frequency = 440.0 * std::exp2 ((midiNote - 69) / 12.0);
            harmonics = 0;

            // Stops at 12 harmonics or at the first one that would reach 16 kHz, whichever comes
            // first. At 880 Hz all 12 fit, since 12 × 880 = 10560.
            for (int k = 1; k <= maxHarmonics && k * frequency < 16000.0; ++k, ++harmonics)
            {
                const auto h = (std::size_t) (k - 1);
                const auto pan = 0.5 * random.nextBipolar();
                // Each harmonic gets a random starting phase, with a unit phasor as its
                // oscillator. step turns the phasor by one frame's phase advance, 2πkf / 44100, so
                // it rotates by one multiplication per sample.
                phasor[h] = std::polar (1.0, pi * random.nextBipolar());
                step[h] = std::polar (1.0, 2.0 * pi * k * frequency / sampleRate);
                // The amplitude falls as level / k, and a random pan in [-0.5, 0.5) splits it
                // between the channels. The two shares always add up to level / k.
                gainLeft[h] = level / k * (0.5 + pan);
                gainRight[h] = level / k * (0.5 - pan);
            }

            envelope = 0.0;
            // 44100 / 200 gives 220 attack frames. decay is the per-frame factor that brings the
            // envelope down to 1/e after decaySeconds of audio.
            attackFrames = sampleRate / 200;
            decay = std::exp (-1.0 / (decaySeconds * sampleRate));
        }

        void tick (double& left, double& right)
        {
            // Dividing the remaining distance by the frames left gives a straight ramp of 1/220
            // per frame. At the last attack frame it divides by 1, so the envelope reaches exactly
            // 1.0 before the decay starts.
            if (attackFrames > 0)
                envelope += (1.0 - envelope) / attackFrames--;
            else
                envelope *= decay;

            for (std::size_t h = 0; h < (std::size_t) harmonics; ++h)
            {
                phasor[h] *= step[h];
                left += envelope * gainLeft[h] * phasor[h].imag();
                right += envelope * gainRight[h] * phasor[h].imag();
            }
        }

        // Keeps the recurrence from drifting off the unit circle.
        void renormalise()
        {
            for (std::size_t h = 0; h < (std::size_t) harmonics; ++h)
                phasor[h] /= std::abs (phasor[h]);
        }

        std::array<std::complex<double>, maxHarmonics> phasor {}, step {};
        std::array<double, maxHarmonics> gainLeft {}, gainRight {};
        int harmonics = 0;
        int attackFrames = 0;
        double envelope = 0.0, decay = 0.0;
    };

    // The note length and the decay constant are written in samples at the fixed rate, so they
    // change if sampleRate does.
    static constexpr std::int64_t melodyNoteFrames = sampleRate / 4;
    static constexpr std::array<int, 16> melody { 69, 72, 76, 79, 81, 79, 76, 74, 72, 74, 76, 72, 71, 67, 69, 64 };
    static constexpr std::array<int, 4> bass { 45, 41, 48, 43 };
    const double burstDecay = std::exp (-1.0 / (0.02 * sampleRate));

    Random rng;
    std::array<Voice, 2> voices;
    std::int64_t position = 0;
    double burst = 0.0;
};

//==============================================================================
/** One pitch shifter under test, set to a fixed shift at construction.
    load() hands it the next input block in its own format and is not timed;
    run() does the work of one block and is timed. */
struct Shifter
{
    virtual ~Shifter() = default;
    virtual void load (const float* left, const float* right) = 0;
    virtual void run() = 0;
    /** What went wrong with the set-up (an engine other than the one asked
        for), or an empty string. */
    virtual std::string check() const { return {}; }
};

class TarnellShifter final : public Shifter
{
public:
    // The grain-size adjustment goes straight to PitchStream, and prepare() is given the same
    // rate, block size and channel count used for every block.
    TarnellShifter (int grainSizeAdjustment, float shift)
        : stream (grainSizeAdjustment), block (channels, blockSize), semitones (shift)
    {
        stream.prepare (sampleRate, blockSize, channels);
    }

    void load (const float* left, const float* right) override
    {
        block.copyFrom (0, 0, left, blockSize);
        block.copyFrom (1, 0, right, blockSize);
    }

    void run() override { stream.process (block, semitones); }

private:
    PitchStream stream;
    juce::AudioBuffer<float> block;
    float semitones;
};

/** Rubber Band's real-time mode on the calling thread. The other options stay
    at their defaults, which include its cheapest pitch method
    (OptionPitchHighSpeed), so the comparison favours Rubber Band. */
class RubberBandShifter final : public Shifter
{
public:
    // Pitch scale is 2^(shift/12): +7 gives about 1.498, and ±12 gives 2 or 0.5. The time ratio
    // stays 1.0. OptionThreadingNever keeps all the work on the calling thread, where the thread
    // CPU clock in measure() can see it.
    RubberBandShifter (RubberBand::RubberBandStretcher::Options engine, float shift)
        : stretcher ((std::size_t) sampleRate,
                     channels,
                     RubberBand::RubberBandStretcher::OptionProcessRealTime
                         | RubberBand::RubberBandStretcher::OptionThreadingNever | engine,
                     1.0,
                     std::exp2 (shift / 12.0)),
          wantedEngine (engine == RubberBand::RubberBandStretcher::OptionEngineFiner ? 3 : 2)
    {
        stretcher.setMaxProcessSize (blockSize);

        for (auto& channel : input)
            channel.resize (blockSize);
        for (auto& channel : output)
            channel.resize (blockSize);
    }

    void load (const float* left, const float* right) override
    {
        std::copy (left, left + blockSize, input[0].begin());
        std::copy (right, right + blockSize, input[1].begin());
    }

    void run() override
    {
        const float* in[channels] = { input[0].data(), input[1].data() };
        float* out[channels] = { output[0].data(), output[1].data() };
        stretcher.process (in, blockSize, false);

        // Keeps retrieving output until none is left. Each retrieve takes at most blockSize
        // frames, because that is all the output buffers can hold. The output is thrown away,
        // since only the cost is measured.
        for (int available; (available = stretcher.available()) > 0;)
            stretcher.retrieve (out, (std::size_t) std::min (available, blockSize));
    }

    // Empty when the engine that actually runs matches the one asked for. Otherwise it returns a
    // note such as "asked for R3, got R2", which is printed beside the row.
    std::string check() const override
    {
        const auto version = stretcher.getEngineVersion();
        return version == wantedEngine ? std::string()
                                       : "asked for R" + std::to_string (wantedEngine) + ", got R" + std::to_string (version);
    }

private:
    RubberBand::RubberBandStretcher stretcher;
    int wantedEngine;
    std::array<std::vector<float>, channels> input, output;
};

/** SoundTouch with its default settings; it takes interleaved frames. */
class SoundTouchShifter final : public Shifter
{
public:
    explicit SoundTouchShifter (float shift)
        : interleavedIn (channels * blockSize), interleavedOut (channels * blockSize)
    {
        soundTouch.setSampleRate (sampleRate);
        soundTouch.setChannels (channels);
        soundTouch.setPitchSemiTones (shift);
    }

    void load (const float* left, const float* right) override
    {
        for (std::size_t i = 0; i < (std::size_t) blockSize; ++i)
        {
            interleavedIn[2 * i] = left[i];
            interleavedIn[2 * i + 1] = right[i];
        }
    }

    void run() override
    {
        // Both the put and the receive count in frames, meaning one sample per channel. The
        // interleaved buffers therefore hold channels × blockSize floats.
        soundTouch.putSamples (interleavedIn.data(), blockSize);

        // Draining every ready frame in the timed call keeps SoundTouch's output from building up
        // over the run.
        while (soundTouch.receiveSamples (interleavedOut.data(), blockSize) > 0)
        {
        }
    }

private:
    soundtouch::SoundTouch soundTouch;
    std::vector<float> interleavedIn, interleavedOut;
};

//==============================================================================
struct Result
{
    bool ok = false;
    double cpuSeconds = 0.0;
    double wallSeconds = 0.0;
    long heapPeakBytes = -1; ///< the shifter's own heap, sampled after construction and every block; -1 unknown
    long rssPeakKiB = 0; ///< the whole child process
    // A fixed char array rather than a std::string, so the whole struct can pass through the pipe
    // as raw bytes from the child.
    char note[96] = {};
};

double seconds (clockid_t clock)
{
    timespec t {};
    clock_gettime (clock, &t);
    // Joins the seconds and nanoseconds of the given POSIX clock into one double.
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

/** Bytes in use on the malloc heap, or -1 where malloc is not glibc's (for
    example under AddressSanitizer, which reports nothing here). */
long heapInUse()
{
    const auto info = mallinfo2();
    // mallinfo2 reports bytes handed out from the main arena and bytes in mmapped blocks
    // separately, so both are added to get the total in use.
    const auto inUse = (long) (info.uordblks + info.hblkhd);
    return inUse > 0 ? inUse : -1;
}

Result measure (const std::function<std::unique_ptr<Shifter>()>& make, int blocks)
{
    TestSignal signal (0x7A2E11u);
    std::vector<float> left (blockSize), right (blockSize);
    Result result;

    // Read before make() runs, so whatever the shifter allocates while it is being built counts
    // toward its peak.
    const auto heapBefore = heapInUse();
    const auto heapKnown = heapBefore >= 0;
    auto shifter = make();

    const auto updateHeapPeak = [&]
    {
        if (heapKnown)
            result.heapPeakBytes = std::max (result.heapPeakBytes, heapInUse() - heapBefore);
    };
    updateHeapPeak();

    for (int b = 0; b < blocks; ++b)
    {
        signal.fill (left.data(), right.data(), blockSize);
        shifter->load (left.data(), right.data());

        // The thread CPU span encloses the wall span. The signal generation and load() happen
        // outside both spans.
        const auto cpu0 = seconds (CLOCK_THREAD_CPUTIME_ID);
        const auto wall0 = seconds (CLOCK_MONOTONIC);
        shifter->run();
        result.wallSeconds += seconds (CLOCK_MONOTONIC) - wall0;
        result.cpuSeconds += seconds (CLOCK_THREAD_CPUTIME_ID) - cpu0;

        updateHeapPeak();
    }

    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    // On Linux ru_maxrss is in KiB and covers the child as a whole, including the test signal and
    // the memory it shares with the parent.
    result.rssPeakKiB = usage.ru_maxrss;
    // Truncated to fit the 96-byte note.
    std::snprintf (result.note, sizeof (result.note), "%s", shifter->check().c_str());
    result.ok = true;
    return result;
}

/** Runs measure() in a child process; a crash or exception there gives a
    result that is not ok, with the reason in its note. */
Result measureInChild (const std::function<std::unique_ptr<Shifter>()>& make, int blocks)
{
    Result result;
    int fds[2];

    if (pipe (fds) != 0)
    {
        std::snprintf (result.note, sizeof (result.note), "pipe failed");
        return result;
    }

    // Anything still buffered is written out before the fork, so the child does not carry a copy
    // of it.
    std::fflush (stdout);
    const auto child = fork();

    if (child == 0)
    {
        // The child keeps only the write end. On success it sends the whole Result and leaves
        // through _exit, which skips stdio flushing and exit handlers in the copied process.
        close (fds[0]);
        Result childResult;

        try
        {
            childResult = measure (make, blocks);
        }
        catch (const std::exception& e)
        {
            // A caught exception still sends a full Result, with ok left false and the reason in
            // the note.
            std::snprintf (childResult.note, sizeof (childResult.note), "exception: %s", e.what());
        }

        const auto written = write (fds[1], &childResult, sizeof (childResult));
        _exit (written == (ssize_t) sizeof (childResult) ? 0 : 1);
    }

    // The parent closes its write end so that read() returns early when the child dies before
    // writing. With that end still open here, read() would wait forever.
    close (fds[1]);

    if (child < 0)
    {
        close (fds[0]);
        std::snprintf (result.note, sizeof (result.note), "fork failed");
        return result;
    }

    const auto got = read (fds[0], &result, sizeof (result));
    close (fds[0]);
    int status = 0;
    waitpid (child, &status, 0);

    // A short read means the child crashed or could not write. The partial bytes are thrown away,
    // and the wait status gives the signal or the exit code instead.
    if (got != (ssize_t) sizeof (result))
    {
        result = Result();

        if (WIFSIGNALED (status))
            std::snprintf (result.note, sizeof (result.note), "crashed: %s", strsignal (WTERMSIG (status)));
        else
            std::snprintf (result.note, sizeof (result.note), "exited with status %d", WEXITSTATUS (status));
    }

    return result;
}

//==============================================================================
struct Contender
{
    const char* name;
    // Separates TARNELL's rows, which get a speed-ratio row, from the peers they are compared
    // against.
    bool ours;
    std::function<std::unique_ptr<Shifter> (float)> make;
};

std::vector<Contender> contenders (bool withPeers)
{
    using RB = RubberBand::RubberBandStretcher;
    std::vector<Contender> list {
        { "TARNELL MODE 0", true, [] (float s)
          { return std::make_unique<TarnellShifter> (0, s); } },
        { "TARNELL MODE 1", true, [] (float s)
          { return std::make_unique<TarnellShifter> (-1, s); } },
    };

    if (withPeers)
    {
        list.push_back ({ "Rubber Band R3", false, [] (float s)
                          { return std::make_unique<RubberBandShifter> (RB::OptionEngineFiner, s); } });
        list.push_back ({ "Rubber Band R2", false, [] (float s)
                          { return std::make_unique<RubberBandShifter> (RB::OptionEngineFaster, s); } });
        list.push_back ({ "SoundTouch", false, [] (float s)
                          { return std::make_unique<SoundTouchShifter> (s); } });
    }

    return list;
}

struct Options
{
    double seconds = 30.0;
    int runs = 1;
    bool peers = true;
};

bool parse (int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        char* end = nullptr;

        if (arg == "--seconds" && i + 1 < argc)
        {
            options.seconds = std::strtod (argv[++i], &end);
            // A trailing character after the number fails the end check. The negated range test
            // also rejects NaN, which fails both comparisons.
            if (*end != '\0' || ! (options.seconds >= 1.0 && options.seconds <= 3600.0))
                return false;
        }
        else if (arg == "--runs" && i + 1 < argc)
        {
            const auto runs = std::strtol (argv[++i], &end, 10);
            if (*end != '\0' || runs < 1 || runs > 100)
                return false;
            options.runs = (int) runs;
        }
        else if (arg == "--no-peers")
        {
            options.peers = false;
        }
        else
        {
            // Any unknown argument, or --seconds or --runs without a value, makes parse() fail,
            // and main() then prints the usage text.
            return false;
        }
    }

    return true;
}

double realTimeFactor (double audioSeconds, double cpuSeconds)
{
    // Returns 0 instead of dividing by zero when no CPU time was recorded.
    return cpuSeconds > 0.0 ? audioSeconds / cpuSeconds : 0.0;
}
} // namespace

int main (int argc, char** argv)
{
    Options options;

    if (! parse (argc, argv, options))
    {
        std::fprintf (stderr,
                      "usage: %s [--seconds S] [--runs N] [--no-peers]\n"
                      "  --seconds S   audio per measurement, 1 to 3600 (default 30)\n"
                      "  --runs N      measure each case N times and keep the fastest (default 1)\n"
                      "  --no-peers    measure TARNELL only (for profiling)\n",
                      argv[0]);
        return 2;
    }

    // Whole blocks only: 30 s gives ceil(1323000 / 512) = 2584 blocks. That is 1323008 frames, so
    // audioSeconds is about 30.0002.
    const auto blocks = (int) std::ceil (options.seconds * sampleRate / blockSize);
    const auto audioSeconds = (double) blocks * blockSize / sampleRate;
    const auto list = contenders (options.peers);

    std::printf ("%.1f s of stereo %d Hz audio in %d-frame blocks, best of %d run(s); Rubber Band %s, SoundTouch %s\n",
                 audioSeconds,
                 sampleRate,
                 blockSize,
                 options.runs,
                 RUBBERBAND_VERSION,
                 soundtouch::SoundTouch::getVersionString());
    std::printf ("RT = audio seconds / CPU seconds of the calling thread (wall clock in brackets)\n\n");
    std::printf ("%-16s %6s %9s %10s %9s %8s\n", "processor", "shift", "RT cpu", "(wall)", "heap KiB", "RSS MiB");

    // results[shift][contender]. Rounds go over every case in turn, so that each
    // case's best run comes from the same stretch of machine load as its peers'.
    std::vector<std::vector<Result>> results (shifts.size(), std::vector<Result> (list.size()));
    std::vector<std::vector<bool>> failed (shifts.size(), std::vector<bool> (list.size(), false));

    for (int run = 0; run < options.runs; ++run)
    {
        for (std::size_t s = 0; s < shifts.size(); ++s)
        {
            for (std::size_t c = 0; c < list.size(); ++c)
            {
                // A case that failed once is not run again, and its failing result stays as the
                // one reported.
                if (failed[s][c])
                    continue;

                auto& best = results[s][c];
                const auto make = [&]
                { return list[c].make (shifts[s]); };
                const auto r = measureInChild (make, blocks);

                if (! r.ok)
                {
                    best = r;
                    failed[s][c] = true;
                }
                else if (! best.ok || r.cpuSeconds < best.cpuSeconds)
                {
                    best = r;
                }
            }
        }
    }

    for (std::size_t s = 0; s < shifts.size(); ++s)
    {
        for (std::size_t c = 0; c < list.size(); ++c)
        {
            const auto& best = results[s][c];

            // Rounded to the nearest KiB by adding 512 before dividing. A dash is printed when the
            // heap size was unknown.
            const auto heap = best.heapPeakBytes >= 0 ? std::to_string ((best.heapPeakBytes + 512) / 1024) : std::string ("-");

            if (best.ok)
                std::printf ("%-16s %+6.0f %8.1fx (%7.1fx) %9s %8.1f  %s\n",
                             list[c].name,
                             (double) shifts[s],
                             realTimeFactor (audioSeconds, best.cpuSeconds),
                             realTimeFactor (audioSeconds, best.wallSeconds),
                             heap.c_str(),
                             (double) best.rssPeakKiB / 1024.0,
                             best.note);
            else
                std::printf ("%-16s %+6.0f  failed: %s\n", list[c].name, (double) shifts[s], best.note);
        }
    }

    // The comparison and the targets need the peers, so with --no-peers the output ends after the
    // table.
    if (! options.peers)
        return 0;

    std::printf ("\nspeed ratio = TARNELL RT / peer RT (above 1: TARNELL is faster)\n");
    std::printf ("%-16s %6s %8s %8s %8s\n", "", "shift", "vs R3", "vs R2", "vs ST");

    bool targetsMet = true;

    for (std::size_t c = 0; c < list.size(); ++c)
    {
        if (! list[c].ours)
            continue;

        for (std::size_t s = 0; s < shifts.size(); ++s)
        {
            const auto& ours = results[s][c];
            std::printf ("%-16s %+6.0f", list[c].name, (double) shifts[s]);

            // Peers are taken in list order, R3, R2 and then SoundTouch, which matches the column
            // headings.
            for (std::size_t p = 0; p < list.size(); ++p)
            {
                if (list[p].ours)
                    continue;

                const auto& peer = results[s][p];

                if (ours.ok && peer.ok)
                    std::printf (" %7.2fx", peer.cpuSeconds / ours.cpuSeconds);
                else
                    std::printf (" %8s", "-");
            }

            std::printf ("\n");
        }
    }

    // MODE 0 targets: at least 50x real time and at least 4x Rubber Band R3's speed, at every shift.
    const auto index = [&list] (const char* name)
    {
        // Position of the named contender in the list. Both names looked up here are in the list
        // whenever peers are on, and only then does the code get this far.
        return (std::size_t) (std::find_if (list.begin(), list.end(), [name] (const Contender& c)
                                            { return std::strcmp (c.name, name) == 0; })
                              - list.begin());
    };
    const auto mode0 = index ("TARNELL MODE 0"), rubberBandR3 = index ("Rubber Band R3");

    for (std::size_t s = 0; s < shifts.size(); ++s)
    {
        const auto& ours = results[s][mode0];
        const auto& r3 = results[s][rubberBandR3];
        // One failed case, on either side, at any shift makes the targets count as not met. For
        // example, 0.5 s of CPU for 30 s of audio is 60x real time; if R3 took 2.4 s, the ratio is
        // 4.8, so that shift passes.
        targetsMet = targetsMet && ours.ok && r3.ok
                     && realTimeFactor (audioSeconds, ours.cpuSeconds) >= 50.0
                     && r3.cpuSeconds / ours.cpuSeconds >= 4.0;
    }

    std::printf ("\nMODE 0 targets (>= 50x real time and >= 4x R3 at every shift): %s\n", targetsMet ? "met" : "NOT met");
    return 0;
}
