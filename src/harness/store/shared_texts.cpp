/*
 * Builds and edits a list of texts cut into pieces that copies of the list share. A piece in the
 * list is not written to: a change fills a new piece and swaps the pointer, so older copies keep
 * what they had.
 */
#include "harness/store/shared_texts.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace pavlune {

SharedTexts::SharedTexts(std::vector<Text> texts) : _size(texts.size()) {
    // Rounds up: 600 texts need (600 + 255) / 256 = 3 pieces, of 256, 256 and 88.
    _pieces.reserve((_size + kPiece - 1) / kPiece);
    for (size_t from = 0; from < _size; from += kPiece) {
        const size_t to = std::min(_size, from + kPiece);
        _pieces.push_back(std::make_shared<const Piece>(std::make_move_iterator(texts.begin() + ptrdiff_t(from)),
                                                        std::make_move_iterator(texts.begin() + ptrdiff_t(to))));
    }
}

void SharedTexts::set(size_t index, Text text) {
    // A write on the pool may still read the piece: the change goes into a copy.
    auto piece = std::make_shared<Piece>(*_pieces[index / kPiece]);
    (*piece)[index % kPiece] = std::move(text);
    _pieces[index / kPiece] = std::move(piece);
}

void SharedTexts::push_back(Text text) {
    // At size 512 both pieces are full, so text 513 opens a third.
    const bool fresh = _size % kPiece == 0;
    auto piece = std::make_shared<Piece>();
    piece->reserve(kPiece);
    if (!fresh)
        piece->assign(_pieces.back()->begin(), _pieces.back()->end());
    piece->push_back(std::move(text));
    if (fresh)
        _pieces.push_back(std::move(piece));
    else
        _pieces.back() = std::move(piece);
    ++_size;
}

}  // namespace pavlune
