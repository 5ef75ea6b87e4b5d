// Reads a DVRescue XML report back for the tests, with Qt's
// QXmlStreamReader: a small tree of elements (name, namespace, attributes,
// children, comments), or the parser's error when the document is not
// well-formed or ends early. Tests look at the parts they check instead of
// comparing whole documents.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QXmlStreamReader>

#include <map>
#include <string>
#include <vector>

namespace reportxml {

// Each element owns its children by value, so the tree is one nested object, and the pointers that
// all() and first() hand out point into `children`. They hold as long as the tree lives and its
// vectors are not changed. Text content is not kept.
struct Element {
    QString name;
    QString ns;
    std::map<QString, QString> attributes;
    std::vector<Element> children;
    std::vector<QString> comments;

    bool has(const char *attribute) const { return attributes.count(QString(attribute)) > 0; }
    std::string attr(const char *attribute) const
    {
        const auto it = attributes.find(QString(attribute));
        return it == attributes.end() ? std::string() : it->second.toStdString();
    }
    // A missing attribute reaches std::stoll as an empty string, which throws
    // std::invalid_argument and fails the test. Parsing stops at the first character that is no
    // digit: "30000/1001" would give 30000.
    long long number(const char *attribute) const { return std::stoll(attr(attribute)); }

    // Looks at direct children and not deeper, so a frame's own `sta` totals stay apart from those
    // inside its `dseq` elements.
    std::vector<const Element *> all(const char *childName) const
    {
        std::vector<const Element *> found;
        for (const Element &child : children) {
            if (child.name == QLatin1String(childName)) {
                found.push_back(&child);
            }
        }
        return found;
    }
    const Element *first(const char *childName) const
    {
        for (const Element &child : children) {
            if (child.name == QLatin1String(childName)) {
                return &child;
            }
        }
        return nullptr;
    }
};

struct Document {
    bool ok = false;
    std::string error;  // the parser's message, with the line
    Element root;
};

// The stack holds the elements that are open. An end tag takes the top one off and moves it,
// complete with its children, into its parent, or into doc.root when no parent is left.
inline Document parse(const QByteArray &bytes)
{
    Document doc;
    QXmlStreamReader reader(bytes);
    std::vector<Element> stack;
    bool seenRoot = false;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            Element element;
            element.name = reader.name().toString();
            element.ns = reader.namespaceUri().toString();
            for (const QXmlStreamAttribute &a : reader.attributes()) {
                element.attributes[a.qualifiedName().toString()] = a.value().toString();
            }
            stack.push_back(std::move(element));
        } else if (token == QXmlStreamReader::EndElement) {
            // Moved out before pop_back(), which destroys the stack's last element.
            Element done = std::move(stack.back());
            stack.pop_back();
            if (stack.empty()) {
                doc.root = std::move(done);
                seenRoot = true;
            } else {
                stack.back().children.push_back(std::move(done));
            }
        } else if (token == QXmlStreamReader::Comment && !stack.empty()) {
            stack.back().comments.push_back(reader.text().toString());
        }
    }
    // A document that ends early lands here too, as the reader reports a premature end. `ok` then
    // stays false, even if the root was already closed and the error came from what follows it.
    if (reader.hasError()) {
        doc.error =
            reader.errorString().toStdString() + " at line " + std::to_string(reader.lineNumber());
        return doc;
    }
    doc.ok = seenRoot;
    if (!seenRoot) {
        doc.error = "no root element";
    }
    return doc;
}

inline Document parseFile(const std::string &path)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        Document doc;
        doc.error = "cannot open " + path;
        return doc;
    }
    return parse(file.readAll());
}

// The `frame` elements of every `frames` group, in order.
inline std::vector<const Element *> framesOf(const Element &root)
{
    // The pointers lead into `root`, so the document must outlive the returned list. Without a
    // `media` element the list is empty.
    std::vector<const Element *> frames;
    if (const Element *media = root.first("media")) {
        for (const Element *group : media->all("frames")) {
            for (const Element *frame : group->all("frame")) {
                frames.push_back(frame);
            }
        }
    }
    return frames;
}

}  // namespace reportxml
