#pragma once
// Streamed objects: the standard binary object stream and its text form, the resource header
// that wraps a binary stream, and components written and read through TWriter and TReader.
// The script library's component-streaming members and routines are built on these.
//
// The binary form starts with the signature "TPF0". A component is an optional prefix byte
// ($F0 plus the filer flags, and the child position when ffChildPos is set), its class name
// and its name (each a length byte and the bytes), its properties (a name, then a value of a
// value-type byte and its data) closed by vaNull, its children closed by vaNull. The text form
// writes the same as
//
//   object Main: TComponent
//     Tag = 7
//     object Child: TComponent
//     end
//   end
//
// Converting binary to text and back gives the same bytes for a stream written in the
// canonical forms (integers in the smallest form, strings as vaString up to 255 bytes).
// Malformed input raises EReadError or EParserError; nothing is written past the fault.
//
// Components have one stored property here, Tag (written when not 0, or when it differs from
// the ancestor's in WriteDescendent); their children are the components they own.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/rtl/Classes.h"
#include "platform/rtl/Streams.h"

namespace reelwink {

enum class TStreamOriginalFormat { sofUnknown, sofBinary, sofText };

// From the input's position to the output's position.
void ObjectBinaryToText(TStream& input, TStream& output);
void ObjectTextToBinary(TStream& input, TStream& output);
// The same with a resource header around the binary form.
void ObjectResourceToText(TStream& input, TStream& output);
void ObjectTextToResource(TStream& input, TStream& output);
// What the stream holds from its position (the position is kept): binary for "TPF0" or a
// resource header, text when it starts like "object", "inherited" or "inline".
TStreamOriginalFormat TestStreamFormat(TStream& stream);

// The resource header of a binary object stream: $FF, type 10 (RCDATA), the upper-cased name
// and a zero, flags $1030 and the size, which FixupResourceHeader fills in once the data are
// written. FixupInfo is the position where the data start.
void WriteResourceHeader(TStream& stream, std::string_view resName, std::int32_t& fixupInfo);
void FixupResourceHeader(TStream& stream, std::int32_t fixupInfo);
// Skips a resource header; raises EReadError when none is there.
void ReadResHeader(TStream& stream);

// Makes a component of the named class owned by owner, for readers; raises EClassNotFound
// for a class it does not know.
using TComponentFactory = std::function<TComponent*(const std::string& className, TComponent* owner)>;

class EClassNotFound : public Exception {
public:
    using Exception::Exception;
};
class EResNotFound : public Exception {
public:
    using Exception::Exception;
};

// Writes one component with its properties and owned components (as TWriter.WriteComponent).
void WriteComponent(TWriter& writer, TComponent* component);
// The signature and the root component; with an ancestor, only what differs from it
// (children that the ancestor has carry ffInherited).
void WriteDescendent(TWriter& writer, TComponent* root, TComponent* ancestor);
// Reads one component into instance, or into a new one made by factory when instance is
// null (owned by owner); returns it.
TComponent* ReadComponent(TReader& reader, TComponent* instance, TComponent* owner, const TComponentFactory& factory);
// The signature and the root component (made by factory when root is null).
TComponent* ReadRootComponent(TReader& reader, TComponent* root, const TComponentFactory& factory);
// Components up to the end of the list, each owned by owner and handed to proc.
void ReadComponents(TReader& reader, TComponent* owner, const TComponentFactory& factory,
                    const std::function<void(TComponent*)>& proc);

}  // namespace reelwink
