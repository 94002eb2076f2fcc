#include "Fourier.h"

#include <kiss_fftr.h>

#include <cstdlib>
#include <new>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace Stretch::Fourier
{
static_assert (sizeof (Complex) == sizeof (kiss_fft_cpx) && alignof (Complex) == alignof (kiss_fft_cpx),
               "complex samples must have KissFFT's layout");

template <int Inverse>
Kiss::Kernel<Inverse>::Kernel (int log2Length)
{
    if (log2Length < 0 || log2Length > 30)
        throw std::out_of_range ("transform length out of range");

    configuration = kiss_fftr_alloc (1 << log2Length, Inverse, nullptr, nullptr);

    if (configuration == nullptr)
        throw std::bad_alloc();
}

template <int Inverse>
Kiss::Kernel<Inverse>::~Kernel()
{
    std::free (configuration);
}

template class Kiss::Kernel<0>;
template class Kiss::Kernel<1>;

void Kiss::forward (const Kernel<0>& kernel, const float* real, Complex* complex) noexcept
{
    kiss_fftr (static_cast<kiss_fftr_cfg> (kernel.configuration), real, reinterpret_cast<kiss_fft_cpx*> (complex));
}

void Kiss::inverse (const Kernel<1>& kernel, const Complex* complex, float* real) noexcept
{
    kiss_fftri (static_cast<kiss_fftr_cfg> (kernel.configuration), reinterpret_cast<const kiss_fft_cpx*> (complex), real);
}

//==============================================================================
#if defined(_WIN32)
// MinGW's emulated thread-local storage can free a thread's block before the
// destructors of its objects run, so a thread_local cache would write into
// freed memory when its thread ends. Each thread's cache lives on the heap
// instead, behind a fiber-local slot whose callback destroys it when the
// thread ends. Freeing the slot when the library unloads destroys the caches
// of threads still alive and leaves no callback into the unloaded code.
namespace
{
    void WINAPI destroyCache (void* cache) noexcept
    {
        delete static_cast<ThreadCache*> (cache);
    }

    class CacheSlot
    {
    public:
        CacheSlot() : index (FlsAlloc (destroyCache))
        {
            if (index == FLS_OUT_OF_INDEXES)
                throw std::bad_alloc();
        }

        ~CacheSlot() { FlsFree (index); }

        CacheSlot (const CacheSlot&) = delete;
        CacheSlot& operator= (const CacheSlot&) = delete;

        ThreadCache& cache()
        {
            if (auto* existing = static_cast<ThreadCache*> (FlsGetValue (index)))
                return *existing;

            auto created = std::make_unique<ThreadCache>();

            if (! FlsSetValue (index, created.get()))
                throw std::bad_alloc();

            return *created.release();
        }

    private:
        const DWORD index;
    };
} // namespace

ThreadCache& threadCache()
{
    static CacheSlot slot;
    return slot.cache();
}
#else
// Every thread gets its own cache on first use; the table starts empty and
// the mutex unlocked, so creating it costs nothing.
#if defined(__clang__)
[[clang::require_constant_initialization]]
#elif defined(__GNUC__)
__constinit
#endif
thread_local ThreadCache perThreadCache;

ThreadCache& threadCache()
{
    return perThreadCache;
}
#endif

Transforms& threadTransforms()
{
    return threadCache();
}
} // namespace Stretch::Fourier
