#include <gtest/gtest.h>

#include <utility>

#include "counting_object.h"
#include "winplat/comptr.h"

namespace {

using winplat::ComPtr;

// An interface the counting object does not implement.
struct IAbsent : IUnknown {
    static constexpr IID iid = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
};

TEST(ComPtr, CopiesAndMovesKeepReferencesBalanced)
{
    CountingObject object;
    {
        ComPtr<IDispatch> first(&object);
        EXPECT_EQ(object.refs, 2u);
        ComPtr<IDispatch> copy = first;
        EXPECT_EQ(object.refs, 3u);
        ComPtr<IDispatch> moved = std::move(copy);
        EXPECT_EQ(object.refs, 3u);
        EXPECT_EQ(copy, nullptr);
        ComPtr<IUnknown> base = moved;
        EXPECT_EQ(object.refs, 4u);
        moved = first;
        EXPECT_EQ(object.refs, 4u) << "assigning the same object again";
        first = nullptr;
        EXPECT_EQ(object.refs, 3u);
        moved = std::move(moved);
        EXPECT_EQ(object.refs, 3u);
    }
    EXPECT_EQ(object.refs, 1u);
}

TEST(ComPtr, PutDetachAttach)
{
    CountingObject first;
    CountingObject second;
    ComPtr<IDispatch> pointer(&first);
    IDispatch** out = pointer.put();
    EXPECT_EQ(first.refs, 1u) << "put releases what was held";
    second.AddRef();
    *out = &second;  // as an out parameter receives a reference
    EXPECT_EQ(pointer.get(), &second);

    IDispatch* raw = pointer.detach();
    EXPECT_EQ(pointer, nullptr);
    EXPECT_EQ(second.refs, 2u);
    pointer.attach(raw);
    EXPECT_EQ(second.refs, 2u);

    IDispatch* handedOut = nullptr;
    ASSERT_EQ(pointer.copyTo(&handedOut), S_OK);
    EXPECT_EQ(second.refs, 3u);
    handedOut->Release();
    EXPECT_EQ(pointer.copyTo(nullptr), E_POINTER);
    pointer.reset();
    EXPECT_EQ(second.refs, 1u);
}

TEST(ComPtr, QueryInterfaceByStaticIid)
{
    CountingObject object;
    const ComPtr<IUnknown> unknown(&object);
    ComPtr<IDispatch> dispatch;
    ASSERT_EQ(unknown.queryInterface(dispatch), S_OK);
    EXPECT_EQ(dispatch.get(), &object);
    EXPECT_EQ(object.refs, 3u);

    ComPtr<IAbsent> absent;
    EXPECT_EQ(unknown.queryInterface(absent), E_NOINTERFACE);
    EXPECT_FALSE(absent);
    EXPECT_EQ(ComPtr<IUnknown>().queryInterface(dispatch), E_POINTER);
    EXPECT_EQ(object.refs, 2u) << "the target is released before a query";
}

}  // namespace
