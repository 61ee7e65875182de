#include <gtest/gtest.h>

#include <thread>

#include "platform/corevideo/CVPixelBuffer.h"

using namespace platform;

TEST(CVPixelBuffer, PlaneGeometryPerFormat) {
    struct Case {
        OSType format;
        int width, height;
        size_t planes;  // 0 for a chunky format
        std::vector<std::pair<int, int>> planeSizes;
        std::vector<size_t> minimumBytesPerRow;
    };
    const Case cases[] = {
        {kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, 321, 241, 2, {{321, 241}, {161, 121}}, {321, 322}},
        {kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange, 320, 240, 2, {{320, 240}, {160, 120}}, {640, 640}},
        {kCVPixelFormatType_420YpCbCr8Planar, 64, 48, 3, {{64, 48}, {32, 24}, {32, 24}}, {64, 32, 32}},
        {kCVPixelFormatType_422YpCbCr8BiPlanarVideoRange, 64, 48, 2, {{64, 48}, {32, 48}}, {64, 64}},
        {kCVPixelFormatType_444YpCbCr10BiPlanarFullRange, 10, 10, 2, {{10, 10}, {10, 10}}, {20, 40}},
        {kCVPixelFormatType_32BGRA, 100, 20, 0, {{100, 20}}, {400}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fourCCString(c.format));
        CVPixelBufferRef buffer;
        ASSERT_EQ(CVPixelBuffer::create(c.width, c.height, c.format, nullptr, &buffer), kCVReturnSuccess);
        EXPECT_EQ(buffer->pixelFormatType(), c.format);
        EXPECT_EQ(buffer->planeCount(), c.planes);
        for (size_t p = 0; p < c.planeSizes.size(); ++p) {
            EXPECT_EQ(buffer->widthOfPlane(p), c.planeSizes[p].first);
            EXPECT_EQ(buffer->heightOfPlane(p), c.planeSizes[p].second);
            EXPECT_GE(buffer->bytesPerRowOfPlane(p), c.minimumBytesPerRow[p]);
            EXPECT_EQ(buffer->bytesPerRowOfPlane(p) % 64, 0u);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer->baseAddressOfPlane(p)) % 64, 0u);
            // Every row of every plane is writable.
            for (int y = 0; y < buffer->heightOfPlane(p); ++y)
                std::fill_n(buffer->baseAddressOfPlane(p) + size_t(y) * buffer->bytesPerRowOfPlane(p),
                            c.minimumBytesPerRow[p], uint8_t(0xAB));
        }
        EXPECT_EQ(buffer->baseAddressOfPlane(7), nullptr);
    }
}

TEST(CVPixelBuffer, RefusesBadSizesAndFormats) {
    CVPixelBufferRef buffer;
    EXPECT_EQ(CVPixelBuffer::create(0, 10, kCVPixelFormatType_32BGRA, nullptr, &buffer), kCVReturnInvalidSize);
    EXPECT_EQ(CVPixelBuffer::create(10, -1, kCVPixelFormatType_32BGRA, nullptr, &buffer), kCVReturnInvalidSize);
    EXPECT_EQ(CVPixelBuffer::create(1 << 20, 10, kCVPixelFormatType_32BGRA, nullptr, &buffer), kCVReturnInvalidSize);
    EXPECT_EQ(CVPixelBuffer::create(10, 10, fourCC("zzzz"), nullptr, &buffer), kCVReturnInvalidPixelFormat);
    EXPECT_EQ(buffer, nullptr);
    uint8_t plane[16];
    EXPECT_EQ(CVPixelBuffer::createWithPlanarBytes(8, 2, kCVPixelFormatType_32BGRA, {plane}, {8}, nullptr, &buffer),
              kCVReturnInvalidArgument);  // a row of 8 BGRA pixels needs 32 bytes
}

TEST(CVPixelBuffer, WrappedMemoryIsReleasedWithTheBuffer) {
    std::vector<uint8_t> y(64 * 4), uv(64 * 2);
    bool released = false;
    CVPixelBufferRef buffer;
    ASSERT_EQ(CVPixelBuffer::createWithPlanarBytes(64, 4, kCVPixelFormatType_420YpCbCr8BiPlanarFullRange,
                                                   {y.data(), uv.data()}, {64, 64}, [&] { released = true; }, &buffer),
              kCVReturnSuccess);
    EXPECT_EQ(buffer->baseAddressOfPlane(1), uv.data());
    EXPECT_EQ(buffer->bytesPerRowOfPlane(0), 64u);
    buffer.reset();
    EXPECT_TRUE(released);
}

TEST(CVPixelBuffer, AttachmentsPropagateOnlyWhenMarked) {
    CVPixelBufferRef source, destination;
    ASSERT_EQ(CVPixelBuffer::create(16, 16, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, nullptr, &source), 0);
    ASSERT_EQ(CVPixelBuffer::create(16, 16, kCVPixelFormatType_32BGRA, nullptr, &destination), 0);
    source->setAttachment(kCVImageBufferColorPrimariesKey, kCVImageBufferColorPrimaries_ITU_R_2020,
                          kCVAttachmentMode_ShouldPropagate);
    source->setAttachment(kCVImageBufferTransferFunctionKey, kCVImageBufferTransferFunction_SMPTE_ST_2084_PQ,
                          kCVAttachmentMode_ShouldPropagate);
    source->setAttachment(kCVImageBufferContentLightLevelInfoKey, CFData{0x03, 0xE8, 0x01, 0x90},
                          kCVAttachmentMode_ShouldNotPropagate);
    // Setting a key again in the other mode moves it.
    source->setAttachment(kCVImageBufferYCbCrMatrixKey, kCVImageBufferYCbCrMatrix_ITU_R_2020,
                          kCVAttachmentMode_ShouldNotPropagate);
    source->setAttachment(kCVImageBufferYCbCrMatrixKey, kCVImageBufferYCbCrMatrix_ITU_R_2020,
                          kCVAttachmentMode_ShouldPropagate);
    destination->setAttachment(kCVImageBufferColorPrimariesKey, kCVImageBufferColorPrimaries_ITU_R_709_2,
                               kCVAttachmentMode_ShouldPropagate);

    source->propagateAttachments(*destination);
    CVAttachmentMode mode{};
    auto primaries = destination->attachment(kCVImageBufferColorPrimariesKey, &mode);
    ASSERT_TRUE(primaries);
    EXPECT_EQ(*primaries->get<std::string>(), kCVImageBufferColorPrimaries_ITU_R_2020);
    EXPECT_EQ(mode, kCVAttachmentMode_ShouldPropagate);
    EXPECT_TRUE(destination->attachment(kCVImageBufferYCbCrMatrixKey));
    EXPECT_FALSE(destination->attachment(kCVImageBufferContentLightLevelInfoKey));
    EXPECT_EQ(source->attachments(kCVAttachmentMode_ShouldPropagate).size(), 3u);
    EXPECT_EQ(source->attachments(kCVAttachmentMode_ShouldNotPropagate).size(), 1u);
    source->removeAllAttachments();
    EXPECT_FALSE(source->attachment(kCVImageBufferColorPrimariesKey));
}

TEST(CVPixelBuffer, LockCountsAreBalanced) {
    CVPixelBufferRef buffer;
    ASSERT_EQ(CVPixelBuffer::create(4, 4, kCVPixelFormatType_32BGRA, nullptr, &buffer), 0);
    EXPECT_EQ(buffer->unlockBaseAddress(0), kCVReturnError);
    EXPECT_EQ(buffer->lockBaseAddress(kCVPixelBufferLock_ReadOnly), kCVReturnSuccess);
    EXPECT_EQ(buffer->lockCount(), 1);
    EXPECT_EQ(buffer->unlockBaseAddress(kCVPixelBufferLock_ReadOnly), kCVReturnSuccess);
    EXPECT_EQ(buffer->lockCount(), 0);
}

TEST(CVPixelBufferPool, RecyclesReleasedBuffersWithFreshAttachments) {
    CVPixelBufferPoolRef pool;
    CFDictionary attributes{{kCVPixelBufferPixelFormatTypeKey, int64_t(kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange)},
                            {kCVPixelBufferWidthKey, 1920},
                            {kCVPixelBufferHeightKey, 1080}};
    CFDictionary poolAttributes{{kCVPixelBufferPoolMinimumBufferCountKey, 1}};
    ASSERT_EQ(CVPixelBufferPool::create(&poolAttributes, attributes, &pool), kCVReturnSuccess);
    CVPixelBufferRef a, b;
    ASSERT_EQ(pool->createPixelBuffer(&a), kCVReturnSuccess);
    ASSERT_EQ(pool->createPixelBuffer(&b), kCVReturnSuccess);
    EXPECT_EQ(a->width(), 1920);
    EXPECT_EQ(a->pool(), pool);
    EXPECT_EQ(pool->outstandingCount(), 2u);
    CVPixelBufferRef refused;
    EXPECT_EQ(pool->createPixelBufferWithAllocationThreshold(2, &refused), kCVReturnWouldExceedAllocationThreshold);
    EXPECT_EQ(refused, nullptr);
    b.reset();
    uint8_t* memory = a->baseAddressOfPlane(0);
    a->setAttachment(kCVImageBufferColorPrimariesKey, "ITU_R_709_2", kCVAttachmentMode_ShouldPropagate);
    a.reset();
    EXPECT_EQ(pool->outstandingCount(), 0u);
    EXPECT_EQ(pool->freeCount(), 2u);
    CVPixelBufferRef c;
    ASSERT_EQ(pool->createPixelBuffer(&c), kCVReturnSuccess);
    EXPECT_EQ(c->baseAddressOfPlane(0), memory);
    EXPECT_FALSE(c->attachment(kCVImageBufferColorPrimariesKey));
    // A buffer outliving its pool frees its own memory.
    pool.reset();
    c.reset();
}

TEST(CVPixelBufferPool, RefusesIncompleteAttributes) {
    CVPixelBufferPoolRef pool;
    EXPECT_EQ(CVPixelBufferPool::create(nullptr, CFDictionary{{kCVPixelBufferWidthKey, 10}}, &pool),
              kCVReturnInvalidPoolAttributes);
    EXPECT_EQ(CVPixelBufferPool::create(nullptr,
                                        CFDictionary{{kCVPixelBufferPixelFormatTypeKey, 1},
                                                     {kCVPixelBufferWidthKey, 10},
                                                     {kCVPixelBufferHeightKey, 10}},
                                        &pool),
              kCVReturnInvalidPixelFormat);
}

TEST(CVPixelBufferPool, ManyThreadsTakeAndReturnBuffers) {
    CVPixelBufferPoolRef pool;
    ASSERT_EQ(CVPixelBufferPool::create(nullptr,
                                        CFDictionary{{kCVPixelBufferPixelFormatTypeKey, int64_t(kCVPixelFormatType_32BGRA)},
                                                     {kCVPixelBufferWidthKey, 64},
                                                     {kCVPixelBufferHeightKey, 64}},
                                        &pool),
              0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([pool] {
            for (int i = 0; i < 200; ++i) {
                CVPixelBufferRef b;
                if (pool->createPixelBuffer(&b) == 0) {
                    b->baseAddress()[0] = uint8_t(i);
                    b->setAttachment("k", i, kCVAttachmentMode_ShouldPropagate);
                }
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(pool->outstandingCount(), 0u);
    EXPECT_LE(pool->freeCount(), 4u);
}
