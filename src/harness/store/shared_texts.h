#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace pavlune {

// Encoded texts in order (a record set's records), cheap to copy however many there are: they are
// held in pieces of up to 256 that copies share and nobody changes, so a copy costs one pointer per
// piece, and replacing or adding a text copies at most one piece. A file of 10,000 records rewritten
// after every change of one of them copies no per-record list on the event loop.
class SharedTexts {
public:
    using Text = std::shared_ptr<const std::string>;

    SharedTexts() = default;
    // Takes `texts` in their order.
    SharedTexts(std::vector<Text> texts);
    SharedTexts(std::initializer_list<Text> texts) : SharedTexts(std::vector<Text>(texts)) {}

    size_t size() const { return _size; }
    bool empty() const { return _size == 0; }
    const Text& operator[](size_t index) const { return (*_pieces[index / kPiece])[index % kPiece]; }
    // `index` is below size().
    void set(size_t index, Text text);
    void push_back(Text text);

    // Visits every text in order.
    class const_iterator {
    public:
        const_iterator(const SharedTexts& texts, size_t index) : _texts(&texts), _index(index) {}
        const Text& operator*() const { return (*_texts)[_index]; }
        const_iterator& operator++() {
            ++_index;
            return *this;
        }
        bool operator!=(const const_iterator& other) const { return _index != other._index; }

    private:
        const SharedTexts* _texts;
        size_t _index;
    };
    const_iterator begin() const { return {*this, 0}; }
    const_iterator end() const { return {*this, _size}; }

private:
    static constexpr size_t kPiece = 256;
    using Piece = std::vector<Text>;

    std::vector<std::shared_ptr<const Piece>> _pieces;
    size_t _size = 0;
};

}  // namespace pavlune
