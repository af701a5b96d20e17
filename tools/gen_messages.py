# Generates messages/Messages.h: every fixed message as GBK escapes, readable text beside it.
msgs = [
 ("Array-to-dictionary conversion", [
  ("kMsgArrayMissing", "未发现 %s 数组"),
  ("kMsgNotObjectArray", "%s 不是对象数组"),
 ]),
 ("Buffers and images", [
  ("kMsgBufferViewsMissing", "未发现 bufferViews"),
  ("kMsgBuffersMissing", "未发现 buffers 属性数组"),
  ("kMsgBuffersCount", "buffers 属性数组长度只能是1，现在是%d"),
  ("kMsgBuffersNotObject", "buffers 属性只能是对象数组"),
  ("kMsgImagesMissing", "未发现 images 属性数组"),
  ("kMsgImagesNotObjectArray", "images必须是对象数组"),
 ]),
 ("Meshes and primitives", [
  ("kMsgMeshesMissing", "未发现meshes属性"),
  ("kMsgPrimitivesNotObjectArray", "meshes\\mesh\\primitives必须是对象数组"),
  ("kMsgPrimitiveAttributesMissing", "meshes\\mesh\\primitive中未发现attributes"),
  ("kMsgPrimitiveAttributeNotNumber", "meshes\\mesh\\primitive\\attributes\\%s 不是有效的数字"),
  ("kMsgPrimitiveMaterialMissing", "meshes\\mesh\\primitive\\material未定义"),
 ]),
 ("Binary data access", [
  ("kMsgBufferViewRangeInvalid", "bufferView %s 的 %s 不是有效的非负整数"),
  ("kMsgBufferViewOutOfBody", "bufferView %s 超出了二进制数据的范围(byteOffset %d + byteLength %d > %llu)"),
  ("kMsgBinaryBodyTooLarge", "重建后的二进制数据长度 %llu 超出了上限 4294967295"),
  ("kMsgAccessorRangeInvalid", "accessor %s 的 %s 无效"),
  ("kMsgAccessorOutOfBufferView", "accessor %s 的数据超出了 bufferView %s 的范围"),
 ]),
 ("Geometry", [
  ("kMsgMeshoptViewInvalid", "bufferView %s 的 %s 无效: %s"),
  ("kMsgMeshoptUnsupported", "bufferView %s 的 %s 无法解码: 不支持 %s"),
  ("kMsgMeshoptDecodeFailed", "bufferView %s 的 %s 解码失败"),
  ("kMsgSparseInvalid", "accessor %s 的 sparse 数据无效"),
  ("kMsgMorphTargetInvalid", "mesh %s 的第 %d 个primitive的 targets 无效"),
  ("kMsgAttributeUnreadable", "无法读取 accessor %s 的数据"),
 ]),
 ("Draco primitive decoding", [
  ("kMsgDracoMeshesMissing", "DecodeDraco未发现meshes对象"),
  ("kMsgDracoBufferViewData", "未找到KHR_draco_mesh_compression中使用的bufferView %d的数据"),
  ("kMsgDracoIndexAccessorMissing", "未找到accessor %s 的定义"),
  ("kMsgDracoExtensionAttributesMissing", "KHR_draco_mesh_compression中未发现attributes"),
  ("kMsgDracoAttributeNamesMismatch", "KHR_draco_mesh_compression attributes数据和primitive attributes不匹配"),
  ("kMsgDracoBufferViewMissing", "KHR_draco_mesh_compression中未发现bufferView"),
  ("kMsgDracoDecodeFailed", "Draco解压失败"),
  ("kMsgDracoAttributeCountMismatch", "Draco压缩数据和attributes不匹配"),
  ("kMsgDracoAttributeIdNotNumber", "Draco压缩数据的attributes属性不是索引数字"),
  ("kMsgDracoAttributeIdInvalid", "Draco压缩数据的attributes属性索引无效"),
  ("kMsgDracoAttributeNotAccessor", "Draco压缩数据的primitive attribute %s 不是accessor"),
  ("kMsgDracoAttributeAccessorMissing", "未找到Draco压缩数据的primitive attribute %s 使用的accessor %s"),
  ("kMsgDracoAccessorInvalid", "Draco压缩数据的primitive attribute %s 使用的accessor %s定义无效"),
  ("kMsgDracoAccessorTypeInvalid", "Draco压缩数据的primitive attribute %s 使用的accessor %s，type定义无效"),
  ("kMsgDracoAccessorTypeMismatch", "Draco压缩数据的primitive attribute %s 使用的accessor %s，type定义和数据不匹配(%d != %d)"),
  ("kMsgDracoComponentByteMismatch", "Draco压缩数据的primitive attribute %s 使用的accessor %s，componentType定义为byte，和数据不匹配(%d)"),
  ("kMsgDracoComponentShortMismatch", "Draco压缩数据的primitive attribute %s 使用的accessor %s，componentType定义为short，和数据不匹配(%d)"),
  ("kMsgDracoComponentUintMismatch", "Draco压缩数据的primitive attribute %s 使用的accessor %s，componentType定义为UINT，和数据不匹配(%d)"),
  ("kMsgDracoComponentFloatMismatch", "Draco压缩数据的primitive attribute %s 使用的accessor %s，componentType定义为float，和数据不匹配(%d)"),
  ("kMsgDracoComponentTypeInvalid", "Draco压缩数据的primitive attribute %s 使用的accessor %s，componentType定义无效(%d)"),
  ("kMsgDracoBufferViewOutOfBody", "KHR_draco_mesh_compression中使用的bufferView %d超出了二进制数据的范围"),
  ("kMsgDracoDecodedSizeMismatch", "Draco解压后的数据长度和顶点数、索引数不符"),
  ("kMsgDracoDecodedTooLarge", "Draco解压后的数据长度超出了上限 2147483647"),
  ("kMsgDracoDecodedIndexInvalid", "Draco解压后的索引 %u 超出了顶点数 %d"),
  ("kMsgDracoStreamImplausible", "Draco压缩数据声明的三角形数 %llu 或顶点数 %llu 不合理(数据长度 %d 字节)"),
  ("kMsgDracoStreamTrianglesExceedIndices", "Draco压缩数据声明的三角形数 %llu 超出了indices accessor %s 的count %d"),
  ("kMsgDracoStreamVerticesExceedAccessor", "Draco压缩数据声明的顶点数 %llu 超出了primitive attribute %s 使用的accessor %s 的count %d"),
 ]),
 ("Triangle index reduction, splitting and gathering", [
  ("kMsgIndexMeshesMissing", "UpdateTriIndexFrom32To16中未找到meshes"),
  ("kMsgIndexMeshNotObject", "UpdateTriIndexFrom32To16时发现meshes[%d,%s]不是有效的对象"),
  ("kMsgIndexAccessorMissing", "异常错误，得到primitive indices的accessor %s 失败"),
  ("kMsgIndexBufferViewMissing", "异常错误，得到primitive indices的bufferView失败"),
  ("kMsgIndexPrimitiveNoAttributes", "第 %d 个primitive没有attributes属性"),
  ("kMsgIndexAttributeNotString", "primitive的 %s 属性必须是字符串类型"),
  ("kMsgIndexAttributeMissing", "primitive的属性 %s:%s 不存在"),
  ("kMsgBuilderAttributeNotString", "primitive的属性 %s 不是字符串!"),
  ("kMsgIndexDataOutOfView", "primitive indices的accessor %s 的数据不在其bufferView的范围内"),
  ("kMsgIndexOutOfRange", "primitive indices的accessor %s 中的索引 %u 超出了属性 %s 的顶点数 %d"),
  ("kMsgIndexAttributeBufferViewMissing", "primitive的属性 %s:%s 的bufferView不存在"),
 ]),
 ("KHR_techniques_webgl conversion", [
  ("kMsgTechniquesNotFound", "未发现"),
  ("kMsgTechniquesNotObjectArray", " 必须是对象数组"),
  ("kMsgShaderBufferViewMissing", "第 %d 个shader中未定义bufferView"),
  ("kMsgTechniqueAttributesMissing", "第 %d 个technique未定义attributes"),
  ("kMsgProgramUnused", "未找到使用第 %d 个program的technique"),
  ("kMsgTechniqueUniformsMissing", "第 %d 个technique未定义uniforms"),
  ("kMsgTechniqueProgramMissing", "第 %d 个technique未定义program"),
 ]),
 ("Materials with technique extension", [
  ("kMsgMaterialsObjectMissing", "未发现materials对象"),
  ("kMsgMaterialTechniqueMissing", "第 %d 个材质未定义technique index"),
  ("kMsgMaterialValuesMissing", "第 %d 个材质未定义values"),
 ]),
 ("Built-in techniques", [
  ("kMsgBaseColorTextureIndexMissing", "材质中pbrMetallicRoughness\\baseColorTexture未定义index id属性"),
  ("kMsgTechniqueTemplateLoadFailed", "加载technique json失败："),
  ("kMsgTechniqueTemplateIncomplete", "内置的technique模板中缺少uniforms或parameters"),
 ]),
 ("Entry points", [
  ("kMsgOutOfMemory", "内存不足，转换失败"),
  ("kMsgUnexpectedError", "转换时发生意外错误：%s"),
 ]),
 ("Identifier renaming", [
  ("kMsgRenameImagesMissing", "获取image失败"),
  ("kMsgRenameTexturesMissing", "获取textures失败"),
  ("kMsgRenameMaterialsMissing", "获取 materials 失败"),
 ]),
]
def esc(t):
    b=t.encode('gbk'); out=''; prev_hex=False
    for c in b:
        if c>=0x80:
            out+='\\x%02x'%c; prev_hex=True
        else:
            ch=chr(c)
            if prev_hex and ch in '0123456789abcdefABCDEF':
                out+='" "'
            if ch=='\\': ch='\\\\'
            elif ch=='"': ch='\\"'
            out+=ch; prev_hex=False
    return out
print('''// Every fixed message of the conversion, GBK-coded as the caller receives it.
// The bytes are written as escapes so that the encoding of this source file cannot change
// them; the readable text stands in the comment above each constant. Patterns take printf
// arguments (CKLString::Format). Generated by tools/gen_messages.py: edit the table there.
#ifndef GLTF2TO1_MESSAGES_MESSAGES_H
#define GLTF2TO1_MESSAGES_MESSAGES_H
''')
for sec, items in msgs:
    print('// %s' % sec)
    for name,t in items:
        print('// %s' % t)
        print('inline constexpr const char %s[] = "%s";' % (name, esc(t)))
    print()
print('#endif')
