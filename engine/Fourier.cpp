#include "Fourier.h"

#include <kiss_fftr.h>

#include <cstdlib>
#include <new>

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
// Every thread gets its own cache on first use; the table starts empty and
// the mutex unlocked, so creating it costs nothing. MinGW's std::mutex has
// no constexpr constructor, so there the cache is constructed on the
// thread's first use instead.
#if defined(__clang__)
[[clang::require_constant_initialization]]
#elif defined(__GNUC__) && ! defined(_WIN32)
__constinit
#endif
thread_local ThreadCache perThreadCache;

ThreadCache& threadCache()
{
    return perThreadCache;
}

Transforms& threadTransforms()
{
    return perThreadCache;
}
} // namespace Stretch::Fourier
