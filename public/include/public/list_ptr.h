// CListPtr: a doubly linked list of untyped pointers, circular through a sentinel node.
// No lock of its own: its owner guards it (the send queue takes its CCritSec around every call).
// The list stores the pointers only and never frees or copies what they point to.
#pragma once

namespace velotrix {

class CListPtr {
 private:
  struct Node {
    void* value = nullptr;
    Node* next = nullptr;
    Node* prev = nullptr;
  };

 public:
  // Stands on one node. It points at its node (rather than copying the node's links), so it stays
  // valid while other nodes are inserted or removed; it is invalid once its own node is removed.
  class iterator {
   public:
    iterator() = default;
    virtual ~iterator() = default;

    void* operator*() const { return node_->value; }
    iterator& operator++() {
      node_ = node_->next;
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      node_ = node_->next;
      return before;
    }
    bool operator==(const iterator& other) const { return node_ == other.node_; }

   private:
    friend class CListPtr;
    explicit iterator(Node* node) : node_(node) {}
    Node* node_ = nullptr;
  };

  CListPtr() { sentinel_.next = sentinel_.prev = &sentinel_; }
  virtual ~CListPtr() { Clear(); }
  CListPtr(const CListPtr&) = delete;
  CListPtr& operator=(const CListPtr&) = delete;

  // Value of the first / last node; null when the list is empty.
  void* Front() const { return sentinel_.next->value; }
  void* Back() const { return sentinel_.prev->value; }

  void PushFront(void* value) { LinkBefore(sentinel_.next, value); }
  void PushBack(void* value) { LinkBefore(&sentinel_, value); }
  // Unlink and free the first / last node; nothing when the list is empty.
  void PopFront() { Unlink(sentinel_.next); }
  void PopBack() { Unlink(sentinel_.prev); }

  // New node in front of the node `where` stands on; at the back when `where` is end().
  void Insert(iterator where, void* value) { LinkBefore(where.node_, value); }
  // Unlinks and frees the node `where` stands on; nothing when `where` is end().
  void Erase(iterator where) { Unlink(where.node_); }

  int GetCount() const { return count_; }
  void Clear() {
    while (count_ > 0) PopFront();
  }

  // The first node from the front whose value equals `value`; end() when none does.
  iterator Find(const void* value) {
    for (Node* node = sentinel_.next; node != &sentinel_; node = node->next) {
      if (node->value == value) return iterator(node);
    }
    return end();
  }
  // Removes the first node holding `value`; nothing when none does.
  void Remove(const void* value) { Erase(Find(value)); }

  iterator begin() { return iterator(sentinel_.next); }
  iterator end() { return iterator(&sentinel_); }

 private:
  void LinkBefore(Node* at, void* value) {
    Node* node = new Node{value, at, at->prev};
    at->prev->next = node;
    at->prev = node;
    ++count_;
  }
  void Unlink(Node* node) {
    if (node == &sentinel_) return;
    node->prev->next = node->next;
    node->next->prev = node->prev;
    delete node;
    --count_;
  }

  Node sentinel_;  // value null; next = first node, prev = last node; itself when empty
  int count_ = 0;
};

}  // namespace velotrix
