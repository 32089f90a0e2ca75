// A block of fields that few records set, kept beside the record: one pointer wide until the
// first field is set, when the block is made. It reads as a block of empty fields while there is
// none; copies copy the block, so that each record keeps its own.
#pragma once

#include <memory>

namespace JxSetup::Data {

template <class Block> class JxSideBlock {
public:
    JxSideBlock() = default;
    JxSideBlock(const JxSideBlock& other) : m_Block(_side_Copy(other)) {}
    JxSideBlock(JxSideBlock&&) noexcept = default;
    JxSideBlock& operator=(const JxSideBlock& other) {
        m_Block = _side_Copy(other); // the copy is made before the old block goes: safe on itself
        return *this;
    }
    JxSideBlock& operator=(JxSideBlock&&) noexcept = default;
    ~JxSideBlock() = default;

    // The block, or a block of empty fields when none was made.
    const Block& Get() const { return m_Block ? *m_Block : Empty(); }
    // The block to change, made on the first call.
    Block& Edit() {
        if (!m_Block)
            m_Block = std::make_unique<Block>();
        return *m_Block;
    }
    bool HasBlock() const { return m_Block != nullptr; }

private:
    static std::unique_ptr<Block> _side_Copy(const JxSideBlock& other) {
        return other.m_Block ? std::make_unique<Block>(*other.m_Block) : nullptr;
    }
    static const Block& Empty() {
        static const Block empty;
        return empty;
    }
    std::unique_ptr<Block> m_Block;
};

} // namespace JxSetup::Data
