#pragma once

#include "Arrays.h"

#include <array>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace Stretch::Fourier
{
/** Real-input transforms of power-of-two lengths N = 2^log2Length.

        forward: N floats per column -> bins 0 ... N/2 per column, for every
        column of the complex view; bins 0 and N/2 get a zero imaginary part.
        inverse: bins 0 ... N/2 per column -> N floats per column, for every
        column of the complex view, ignoring the imaginary parts of bins 0 and
        N/2. Neither direction scales: a forward transform followed by an
        inverse one multiplies by N.

        The real (time-domain) view always comes before the complex view. Row
        counts are not checked: real columns need N frames, complex columns
        N/2 + 1 bins.
    */
class Transforms
{
public:
    virtual ~Transforms() = default;
    virtual void prepareForward (int log2Length) = 0;
    virtual void prepareInverse (int log2Length) = 0;
    virtual void forward (int log2Length, ArrayView<const float> real, ArrayView<Complex> complex) = 0;
    virtual void inverse (int log2Length, ArrayView<float> real, ArrayView<const Complex> complex) = 0;
};

/** The KissFFT back end: names the kernel type and runs it, holds no data. */
struct Kiss
{
    /** One KissFFT real-transform configuration of 2^log2Length points;
            Inverse is 0 (forward) or 1 (inverse).

            Raises std::bad_alloc when KissFFT makes no configuration (out of
            memory, or a length it cannot do, such as 1), std::out_of_range
            for a log2Length outside 0 ... 30.
        */
    template <int Inverse>
    class Kernel
    {
    public:
        explicit Kernel (int log2Length);
        ~Kernel();
        Kernel (const Kernel&) = delete;
        Kernel& operator= (const Kernel&) = delete;

    private:
        friend struct Kiss;
        void* configuration = nullptr;
    };

    /** One column each; real-time safe. */
    static void forward (const Kernel<0>& kernel, const float* real, Complex* complex) noexcept;
    static void inverse (const Kernel<1>& kernel, const Complex* complex, float* real) noexcept;
};

/** One thread's kernels, created on first use and kept for the thread's
        life: a table of a forward and an inverse kernel per log2 length
        0 ... MaxLog2Length.

        Creating a kernel locks the mutex and allocates. Once a length's kernel
        exists, a transform of that length locks nothing and allocates nothing.
        A log2 length outside 1 ... MaxLog2Length raises std::out_of_range
        before the table is touched. When a kernel cannot be made, the
        exception passes on and the entry stays empty.
    */
template <typename Backend, int MaxLog2Length>
class Cache final : public Transforms
{
public:
    using ForwardKernel = typename Backend::template Kernel<0>;
    using InverseKernel = typename Backend::template Kernel<1>;

    /** Empty table, unlocked mutex: constant-initialisable, allocates nothing. */
    constexpr Cache() noexcept = default;

    /** Drops the entries from the longest length down, each entry's inverse
            kernel before its forward one. */
    ~Cache() override = default;

    Cache (const Cache&) = delete;
    Cache& operator= (const Cache&) = delete;

    void prepareForward (int log2Length) override
    {
        auto& entry = entryFor (log2Length);
        const std::lock_guard<std::mutex> lock (mutex);

        if (entry.forward == nullptr)
            entry.forward = std::make_shared<ForwardKernel> (log2Length);
    }

    void prepareInverse (int log2Length) override
    {
        auto& entry = entryFor (log2Length);
        const std::lock_guard<std::mutex> lock (mutex);

        if (entry.inverse == nullptr)
            entry.inverse = std::make_shared<InverseKernel> (log2Length);
    }

    void forward (int log2Length, ArrayView<const float> real, ArrayView<Complex> complex) override
    {
        auto& entry = entryFor (log2Length);

        if (entry.forward == nullptr)
            prepareForward (log2Length);

        for (std::ptrdiff_t i = 0; i < complex.columns; ++i)
            Backend::forward (*entry.forward, real.column (i), complex.column (i));
    }

    void inverse (int log2Length, ArrayView<float> real, ArrayView<const Complex> complex) override
    {
        auto& entry = entryFor (log2Length);

        if (entry.inverse == nullptr)
            prepareInverse (log2Length);

        for (std::ptrdiff_t i = 0; i < complex.columns; ++i)
            Backend::inverse (*entry.inverse, complex.column (i), real.column (i));
    }

    /** The kernels held for a length; empty until created. Same range rule
            as the transforms. */
    const std::shared_ptr<ForwardKernel>& forwardKernel (int log2Length) const { return entryFor (log2Length).forward; }
    const std::shared_ptr<InverseKernel>& inverseKernel (int log2Length) const { return entryFor (log2Length).inverse; }

private:
    struct Entry
    {
        std::shared_ptr<ForwardKernel> forward;
        std::shared_ptr<InverseKernel> inverse;
    };

    static void checkLength (int log2Length)
    {
        if (log2Length < 1 || log2Length > MaxLog2Length)
            throw std::out_of_range ("transform length out of range");
    }

    Entry& entryFor (int log2Length)
    {
        checkLength (log2Length);
        return table[(std::size_t) log2Length];
    }

    const Entry& entryFor (int log2Length) const
    {
        checkLength (log2Length);
        return table[(std::size_t) log2Length];
    }

    std::mutex mutex;
    std::array<Entry, MaxLog2Length + 1> table {};
};

using ThreadCache = Cache<Kiss, 16>;

/** The calling thread's transform set: its own ThreadCache, destroyed when
        the thread ends. A thread that never transforms allocates nothing: the
        cache is a constant-initialised thread_local object, and on Windows a
        heap object made on the thread's first call and held in a fiber-local
        slot. Never hand the reference to another thread. */
Transforms& threadTransforms();

/** The calling thread's cache itself, for inspecting its kernels. */
ThreadCache& threadCache();
} // namespace Stretch::Fourier
