// The hash table behind the configuration store: 37 buckets, keys compared
// without regard to letter case, owning its elements.
//
// Inserting under a key that is already present does not replace the older
// element; the new one shadows it, lookups find the newest, and both stay in
// the table (a key read twice from a file is written back twice). Each
// element keeps the letter case of the key it was inserted with.
//
// Iteration runs bucket by bucket and, inside a bucket, from the oldest
// element to the newest. Writing a file in that order and reading it back
// therefore shadows the same elements again.
#pragma once

#include <QString>

#include <array>
#include <memory>
#include <utility>
#include <vector>

template <typename T> class QConfigDict {
public:
    static constexpr int kBuckets = 37;

    QConfigDict() = default;
    QConfigDict(const QConfigDict &) = delete;
    QConfigDict &operator=(const QConfigDict &) = delete;

    // The newest element under the key, or null.
    T *find(const QString &key) const
    {
        const auto &bucket = buckets_[bucketOf(key)];
        for (auto it = bucket.rbegin(); it != bucket.rend(); ++it) {
            if (sameKey(it->first, key))
                return it->second.get();
        }
        return nullptr;
    }

    // Takes ownership of the element.
    void insert(const QString &key, T *element)
    {
        buckets_[bucketOf(key)].emplace_back(key, std::unique_ptr<T>(element));
        ++count_;
    }

    // Removes and deletes the newest element under the key; an older one
    // under the same key becomes visible again.
    bool remove(const QString &key)
    {
        auto &bucket = buckets_[bucketOf(key)];
        for (auto it = bucket.end(); it != bucket.begin();) {
            --it;
            if (sameKey(it->first, key)) {
                bucket.erase(it);
                --count_;
                return true;
            }
        }
        return false;
    }

    void clear()
    {
        for (auto &bucket : buckets_)
            bucket.clear();
        count_ = 0;
    }

    int count() const { return count_; }
    bool isEmpty() const { return count_ == 0; }

    // Every element with the key it was inserted under, in iteration order.
    std::vector<std::pair<QString, T *>> items() const
    {
        std::vector<std::pair<QString, T *>> result;
        result.reserve(count_);
        for (const auto &bucket : buckets_) {
            for (const auto &node : bucket)
                result.emplace_back(node.first, node.second.get());
        }
        return result;
    }

private:
    using Node = std::pair<QString, std::unique_ptr<T>>;

    static bool sameKey(const QString &a, const QString &b)
    {
        return a.compare(b, Qt::CaseInsensitive) == 0;
    }

    // A string hash over the case-folded characters, so that keys that
    // compare equal land in the same bucket.
    static int bucketOf(const QString &key)
    {
        unsigned int h = 0;
        for (QChar c : key.toCaseFolded()) {
            h = (h << 4) + c.unicode();
            const unsigned int g = h & 0xf0000000u;
            if (g)
                h ^= g >> 24;
            h &= ~g;
        }
        return static_cast<int>(h % kBuckets);
    }

    std::array<std::vector<Node>, kBuckets> buckets_;
    int count_ = 0;
};
